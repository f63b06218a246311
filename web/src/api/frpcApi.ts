// The one door to the native side: one method per native command the front end uses, the file
// picker, and the two event subscriptions. Arguments go out as the callers give them (the shell
// serialises them with JSON.stringify); results and rejections come back unchanged.

import { invoke, shellIpc, type ShellEvent } from './ipc'
import type {
  ApiClientConfig,
  ApiFrpClient,
  AppSettings,
  LogEntry,
  ProxyLocalMapping,
  TunnelConfig,
  TunnelLogPayload,
  TunnelStatus,
  TunnelStatusPayload,
} from '../types/records'

export type UnlistenFn = () => Promise<void>

export const FRPC_PICKER_TITLE = '选择 frpc 可执行文件'

async function listen<T>(event: string, onPayload: (payload: T) => void): Promise<UnlistenFn> {
  const ipc = shellIpc()
  const handle = ipc.transformCallback((record: ShellEvent<T>) => onPayload(record.payload))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handle,
    })
  } catch (err) {
    // The shell never got the handler: drop it so nothing can call it later.
    ipc.unregisterCallback(handle)
    throw err
  }
  return async () => {
    ipc.unregisterListener(event, eventId)
    ipc.unregisterCallback(handle)
    await invoke<null>('plugin:event|unlisten', { event, eventId })
  }
}

const setFrpcPath = (path: string) => invoke<null>('frpc_set_path', { path })

// Where the start page's own script leaves the list it asked for.
const EARLY_LIST = '__VELTRUN_EARLY_LIST__'

/**
 * A script for the host page of the tunnel view, run as the page is parsed: it asks for the
 * tunnel list before any module has loaded, and the view's first `getConfigs` takes the reply.
 * A failure is reported to that taker.
 */
export const askForListScript = `window.${EARLY_LIST}=window.__VELTRUN_IPC__?.invoke('config_list',{});window.${EARLY_LIST}?.catch(()=>{})`

function takeEarlyList(): Promise<TunnelConfig[]> | undefined {
  const page = window as unknown as Record<string, Promise<TunnelConfig[]> | undefined>
  const asked = page[EARLY_LIST]
  delete page[EARLY_LIST]
  return asked
}

export const frpcApi = {
  getConfigs: (): Promise<TunnelConfig[]> => takeEarlyList() ?? invoke<TunnelConfig[]>('config_list'),
  addConfig: (config: TunnelConfig) => invoke<null>('config_add', { config }),
  updateConfig: (id: string, data: TunnelConfig) => invoke<null>('config_update', { id, data }),
  deleteConfig: (id: string) => invoke<null>('config_delete', { id }),

  startTunnel: (id: string, iniContent: string) => invoke<null>('frpc_start', { id, iniContent }),
  stopTunnel: (id: string) => invoke<null>('frpc_stop', { id }),
  getTunnelStatus: (id: string) => invoke<TunnelStatus>('frpc_status', { id }),
  getTunnelLogs: (id: string) => invoke<LogEntry[]>('frpc_logs', { id }),

  setFrpcPath,
  getFrpcPath: () => invoke<string | null>('frpc_get_path'),

  /** The native file picker; a chosen file also becomes the frpc path in use (not saved). */
  async selectFrpcBinary(): Promise<string | null> {
    const chosen = await invoke<string | null>('plugin:dialog|open', {
      options: { multiple: false, title: FRPC_PICKER_TITLE },
    })
    if (typeof chosen !== 'string' || chosen === '') return null
    await setFrpcPath(chosen)
    return chosen
  },

  checkFrpcBinary: () => invoke<boolean>('frpc_check_binary'),
  resolveBundledFrpc: () => invoke<string | null>('frpc_resolve_bundled'),

  getSettings: () => invoke<AppSettings>('settings_get'),
  saveSettings: (settings: AppSettings) => invoke<null>('settings_save', { settings }),

  onTunnelLog: (callback: (id: string, log: LogEntry) => void) =>
    listen<TunnelLogPayload>('tunnel:log', (p) => callback(p.id, p.log)),
  onTunnelStatus: (callback: (id: string, status: TunnelStatus) => void) =>
    listen<TunnelStatusPayload>('tunnel:status', (p) => callback(p.id, p.status)),

  apiFetchClients: (token: string) => invoke<ApiFrpClient[]>('api_fetch_clients', { token }),
  apiGetClientConfig: (clientId: number) =>
    invoke<ApiClientConfig | null>('api_get_client_config', { clientId }),
  apiSaveClientConfig: (config: ApiClientConfig) =>
    invoke<null>('api_save_client_config', { config }),
  apiDeleteClientConfig: (clientId: number) =>
    invoke<null>('api_delete_client_config', { clientId }),
  apiCreateTunnel: (client: ApiFrpClient, name: string, localMappings: ProxyLocalMapping[]) =>
    invoke<TunnelConfig>('api_create_tunnel', { client, name, localMappings }),
}

export type FrpcApi = typeof frpcApi

declare global {
  interface Window {
    frpcApi?: FrpcApi
  }
}

// Not in the build's prerender, which has no window.
if (!import.meta.env.SSR) window.frpcApi = frpcApi
