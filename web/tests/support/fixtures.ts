import type {
  ApiClientConfig,
  ApiFrpClient,
  ApiProxyInfo,
  LogEntry,
  TunnelConfig,
} from '../../src/types/records'

export function tunnel(over: Partial<TunnelConfig> = {}): TunnelConfig {
  return {
    id: 't1',
    name: '家里的 NAS',
    source: 'api',
    serverAddr: 'hk.frp.example',
    serverPort: 7000,
    token: 'abcdefghijkl',
    proxies: [{ name: 'ssh', type: 'tcp', localIp: '127.0.0.1', localPort: 22, remotePort: 6000, customDomain: null }],
    rawIni: '[common]\nserver_addr = hk.frp.example\nserver_port = 7000',
    apiClientId: 11,
    createdAt: Date.UTC(2025, 2, 7, 4, 0, 0),
    ...over,
  }
}

export function proxy(over: Partial<ApiProxyInfo> = {}): ApiProxyInfo {
  return { id: 101, name: 'ssh', type: 'tcp', port: 6000, status: 1, createTime: 0, ...over }
}

export function client(over: Partial<ApiFrpClient> = {}): ApiFrpClient {
  return {
    id: 11,
    serverId: 3,
    token: 'user-token-11',
    portCount: 2,
    expireTime: 0,
    costPerDay: 0,
    costDays: 0,
    status: 1,
    createTime: 0,
    server: {
      id: 3,
      name: '香港节点',
      description: '',
      domain: 'hk.frp.example',
      serverPort: 7000,
      costPerDay: 0,
      costDays: 0,
      portCount: 2,
    },
    proxies: [proxy(), proxy({ id: 102, name: 'web', type: 'http', port: 8080 })],
    ...over,
  }
}

export function clientConfig(over: Partial<ApiClientConfig> = {}): ApiClientConfig {
  return {
    clientId: 11,
    name: '已保存的名字',
    localMappings: [{ proxyId: 101, localIp: '192.168.1.2', localPort: 2222 }],
    autoStart: true,
    createdAt: 1000,
    updatedAt: 2000,
    ...over,
  }
}

export function logs(count: number, start = 0): LogEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    timestamp: Date.UTC(2025, 2, 7, 4, 0, 0) + (start + i) * 1000,
    message: `line ${start + i}`,
    level: 'info',
  }))
}

/** A promise with its settle functions, to hold a native answer back. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
