import type { ApiClientConfig, ApiFrpClient, ApiProxyInfo, ProxyConfig } from '../types/records'

/** Only a public port with status 1 takes part in tunnels; the others are counted, never mapped. */
export function isActiveProxy(proxy: ApiProxyInfo): boolean {
  return proxy.status === 1
}

/** The public ports of a client that take part in tunnels, in list order. */
export function activeProxies(client: ApiFrpClient): ApiProxyInfo[] {
  return client.proxies.filter(isActiveProxy)
}

/**
 * The proxies a tunnel of `client` lists for the mapping `config`, in mapping order: a mapping
 * whose public port the client no longer has, or has inactive, is left out.
 */
export function mappedProxies(client: ApiFrpClient, config: ApiClientConfig): ProxyConfig[] {
  const proxies: ProxyConfig[] = []
  for (const mapping of config.localMappings) {
    const proxy = client.proxies.find((p) => p.id === mapping.proxyId)
    if (!proxy || !isActiveProxy(proxy)) continue
    proxies.push({
      name: proxy.name,
      type: proxy.type,
      localIp: mapping.localIp,
      localPort: mapping.localPort,
      remotePort: proxy.port,
    })
  }
  return proxies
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
