// The records that cross the bridge, as the native side writes them (camelCase keys).
// Optional values arrive as null; the front end may also leave them out when it sends.

export interface ProxyConfig {
  name: string
  type: string
  localIp: string
  localPort: number
  remotePort?: number | null
  customDomain?: string | null
}

export interface TunnelConfig {
  id: string
  name: string
  /** "api" for tunnels made from a cloud client. */
  source: string
  serverAddr: string
  serverPort: number
  token?: string | null
  proxies: ProxyConfig[]
  /** The frpc ini text the tunnel is started with. */
  rawIni: string
  apiClientId?: number | null
  /** Milliseconds since the epoch. */
  createdAt: number
}

export interface AppSettings {
  /** The empty text means none. */
  frpcPath: string
  minimizeToTray: boolean
  frpToken?: string | null
  /**
   * From settings_get: true when settings.json holds a token that cannot be opened now (a locked
   * keyring); frpToken is then null. To settings_save: true, without frpToken, keeps that token.
   */
  frpTokenUnreadable?: boolean
}

export interface ProxyLocalMapping {
  proxyId: number
  localIp: string
  localPort: number
}

export interface ApiClientConfig {
  clientId: number
  name: string
  localMappings: ProxyLocalMapping[]
  autoStart: boolean
  createdAt: number
  updatedAt: number
}

export interface ApiServerInfo {
  id: number
  name: string
  description: string
  domain: string
  serverPort: number
  costPerDay: number
  costDays: number
  portCount: number
}

export interface ApiProxyInfo {
  id: number
  name: string
  type: string
  /** The public port on the server. */
  port: number
  /** 1 = active. */
  status: number
  createTime: number
}

export interface ApiFrpClient {
  id: number
  serverId: number
  token: string
  portCount: number
  /** Milliseconds since the epoch; 0 = no expiry. */
  expireTime: number
  costPerDay: number
  costDays: number
  /** 1 = active, 0 = in arrears, 2 = being set up. */
  status: number
  createTime: number
  server: ApiServerInfo
  proxies: ApiProxyInfo[]
}

export interface LogEntry {
  /** Milliseconds since the epoch, UTC. */
  timestamp: number
  message: string
  level: string
}

/** "running" or "stopped" as the native side reports it. */
export type TunnelStatus = string

/** The front end's run state of one tunnel. */
export interface TunnelRuntime {
  configId: string
  status: TunnelStatus
  /** Grows in place while the record lives; views show this very list. */
  logs: LogEntry[]
  /** When the tunnel was last seen starting (ms since the epoch); absent while stopped. */
  startedAt?: number
}

export interface TunnelLogPayload {
  id: string
  log: LogEntry
}

export interface TunnelStatusPayload {
  id: string
  status: TunnelStatus
}
