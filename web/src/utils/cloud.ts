import type { ApiFrpClient, ApiProxyInfo } from '../types/records'

/** The public ports of a client that take part in tunnels: status 1, in list order. */
export function activeProxies(client: ApiFrpClient): ApiProxyInfo[] {
  return client.proxies.filter((proxy) => proxy.status === 1)
}

export interface ClientStatusTag {
  type: 'success' | 'danger' | 'warning' | 'info'
  text: string
}

const STATUS_TAGS: Record<number, ClientStatusTag> = {
  1: { type: 'success', text: '正常' },
  0: { type: 'danger', text: '欠费' },
  2: { type: 'warning', text: '开通中' },
}

export function clientStatusTag(status: number): ClientStatusTag {
  return STATUS_TAGS[status] ?? { type: 'info', text: '未知' }
}
