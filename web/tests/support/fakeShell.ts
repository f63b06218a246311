// A fake of the desktop shell as the page meets it: the frozen primitives object
// window.__VELTRUN_IPC__ (invoke, callback registry, listener registry), the event, dialog and
// shell plugins, the shell's own refusals, the link opening page script, and an in-memory model
// of the native commands. Unit tests install it into happy-dom; the browser tests inject the
// very same function as a page script (so it must stay self-contained: no imports, no outer
// references).

import type {
  ApiClientConfig,
  ApiFrpClient,
  AppSettings,
  LogEntry,
  TunnelConfig,
} from '../../src/types/records'

export interface FakeSeed {
  tunnels?: TunnelConfig[]
  settings?: AppSettings
  clientConfigs?: ApiClientConfig[]
  /** What api_fetch_clients answers. */
  clients?: ApiFrpClient[]
  /** When set, api_fetch_clients rejects with this text. */
  fetchError?: string | null
  /** The frpc path in use ('' = none). */
  frpcPath?: string
  /** File-system entries that exist (frpc_check_binary, frpc_start). */
  existingPaths?: string[]
  bundledPath?: string | null
  /** What the file picker answers (null = cancelled). */
  dialogPath?: string | null
  processes?: Record<string, { status: string; logs: LogEntry[] }>
  /** Delay of every answer; 0 answers on the microtask queue. */
  latencyMs?: number
  /**
   * Answers each call in a task of its own, as the real shell's message does: the page renders
   * between answers, which no timer's clamping slows down.
   */
  answerInTask?: boolean
  /** Lines a started frpc prints at once. */
  startOutput?: string[]
}

export interface FakeCall {
  cmd: string
  args: any
}

/** Replaces a command: return the value, throw the rejection (a promise may be returned). */
export type FakeHandler = (args: any) => unknown

export interface FakeShell {
  calls: FakeCall[]
  state: {
    tunnels: TunnelConfig[]
    settings: AppSettings
    clientConfigs: ApiClientConfig[]
    clients: ApiFrpClient[]
    fetchError: string | null
    frpcPath: string
    existingPaths: string[]
    bundledPath: string | null
    dialogPath: string | null
    processes: Record<string, { status: string; logs: LogEntry[] }>
    startOutput: string[]
    latencyMs: number
    answerInTask: boolean
  }
  /** Command names called so far, in order. */
  names(): string[]
  override(cmd: string, handler: FakeHandler | null): void
  emit(event: string, payload: unknown): void
  /** frpc prints lines: appended to the tunnel's log, one "tunnel:log" event each. */
  output(id: string, messages: string[]): void
  listenerCount(event: string): number
  callbackCount(): number
}

export function installFakeShell(win: any, seed: FakeSeed = {}): FakeShell {
  const clone = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))

  const state: FakeShell['state'] = {
    tunnels: clone(seed.tunnels) ?? [],
    settings: clone(seed.settings) ?? { frpcPath: '', minimizeToTray: true, frpToken: null },
    clientConfigs: clone(seed.clientConfigs) ?? [],
    clients: clone(seed.clients) ?? [],
    fetchError: seed.fetchError ?? null,
    frpcPath: seed.frpcPath ?? '',
    existingPaths: clone(seed.existingPaths) ?? [],
    bundledPath: seed.bundledPath ?? null,
    dialogPath: seed.dialogPath ?? null,
    processes: clone(seed.processes) ?? {},
    startOutput: clone(seed.startOutput) ?? [],
    latencyMs: seed.latencyMs ?? 0,
    answerInTask: seed.answerInTask ?? false,
  }

  const calls: FakeCall[] = []
  const overrides = new Map<string, FakeHandler>()
  const callbacks = new Map<number, { fn: (payload: any) => void; once: boolean }>()
  const listeners: { event: string; id: number; handler: number }[] = []
  let nextHandle = 1
  let nextListener = 1
  let nextTunnel = 1

  function emit(event: string, payload: unknown): void {
    for (const listener of listeners.filter((l) => l.event === event)) {
      if (!listeners.includes(listener)) continue
      const callback = callbacks.get(listener.handler)
      if (!callback) continue
      if (callback.once) callbacks.delete(listener.handler)
      callback.fn({ event, id: listener.id, payload: clone(payload) })
    }
  }

  function removeListener(event: string, eventId: number): void {
    const i = listeners.findIndex((l) => l.event === event && l.id === eventId)
    if (i >= 0) listeners.splice(i, 1)
  }

  function output(id: string, messages: string[]): void {
    const process = state.processes[id]
    for (const message of messages) {
      const log = { timestamp: Date.now(), message, level: 'info' }
      if (process) process.logs.push(log)
      emit('tunnel:log', { id, log })
    }
  }

  const REQUIRED: Record<string, string[]> = {
    config_list: [],
    config_add: ['config'],
    config_update: ['id', 'data'],
    config_delete: ['id'],
    frpc_start: ['id', 'iniContent'],
    frpc_stop: ['id'],
    frpc_status: ['id'],
    frpc_logs: ['id'],
    frpc_set_path: ['path'],
    frpc_get_path: [],
    frpc_check_binary: [],
    frpc_resolve_bundled: [],
    settings_get: [],
    settings_save: ['settings'],
    api_get_client_config: ['clientId'],
    api_save_client_config: ['config'],
    api_delete_client_config: ['clientId'],
    api_fetch_clients: ['token'],
    api_create_tunnel: ['client', 'name', 'localMappings'],
  }

  const PERMITTED_PLUGIN_COMMANDS = [
    'plugin:event|listen',
    'plugin:event|unlisten',
    'plugin:event|emit',
    'plugin:event|emit_to',
    'plugin:dialog|open',
    'plugin:dialog|message',
    'plugin:dialog|save',
    'plugin:shell|open',
  ]

  const exists = (path: string) => path !== '' && state.existingPaths.includes(path)

  function composeTunnel(client: ApiFrpClient, name: string, mappings: any[]): TunnelConfig {
    const lines = [
      '[common]',
      `server_addr = ${client.server.domain}`,
      `server_port = ${client.server.serverPort}`,
      'login_fail_exit = false',
      `user = ${client.token}`,
    ]
    const proxies = []
    for (const proxy of client.proxies ?? []) {
      if (proxy.status !== 1) continue
      const mapping = mappings.find((m) => m.proxyId === proxy.id && m.localPort !== 0)
      if (!mapping) continue
      lines.push('', `[${proxy.name}]`, `type = ${proxy.type}`, `local_ip = ${mapping.localIp}`)
      lines.push(`local_port = ${mapping.localPort}`, `remote_port = ${proxy.port}`)
      proxies.push({
        name: proxy.name,
        type: proxy.type,
        localIp: mapping.localIp,
        localPort: mapping.localPort,
        remotePort: proxy.port,
        customDomain: null,
      })
    }
    const n = nextTunnel++
    return {
      id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
      name,
      source: 'api',
      serverAddr: client.server.domain,
      serverPort: client.server.serverPort,
      token: client.token,
      proxies,
      rawIni: lines.join('\n'),
      apiClientId: client.id,
      createdAt: Date.now(),
    }
  }

  function native(cmd: string, a: any): unknown {
    switch (cmd) {
      case 'config_list':
        return state.tunnels
      case 'config_add':
        state.tunnels.push(a.config)
        return null
      case 'config_update': {
        const i = state.tunnels.findIndex((t) => t.id === a.id)
        if (i >= 0) state.tunnels[i] = a.data
        return null
      }
      case 'config_delete':
        state.tunnels = state.tunnels.filter((t) => t.id !== a.id)
        return null
      case 'frpc_start': {
        if (state.frpcPath === '') throw 'frpc 路径未设置'
        if (!exists(state.frpcPath)) throw '启动 frpc 失败: No such file or directory (os error 2)'
        state.processes[a.id] = { status: 'running', logs: [] }
        emit('tunnel:status', { id: a.id, status: 'running' })
        const lines = state.startOutput.slice()
        if (lines.length > 0) setTimeout(() => output(a.id, lines), 0)
        return null
      }
      case 'frpc_stop': {
        const process = state.processes[a.id]
        if (process) process.status = 'stopped'
        emit('tunnel:status', { id: a.id, status: 'stopped' })
        return null
      }
      case 'frpc_status':
        return state.processes[a.id]?.status ?? 'stopped'
      case 'frpc_logs':
        return state.processes[a.id]?.logs ?? []
      case 'frpc_set_path':
        state.frpcPath = a.path
        return null
      case 'frpc_get_path':
        return state.frpcPath === '' ? null : state.frpcPath
      case 'frpc_check_binary':
        return exists(state.frpcPath)
      case 'frpc_resolve_bundled':
        return state.bundledPath
      case 'settings_get':
        return state.settings
      case 'settings_save': {
        const s = a.settings
        if (typeof s?.frpcPath !== 'string') {
          throw `invalid args \`settings\` for command \`settings_save\`: invalid type: ${
            s?.frpcPath === null ? 'null' : typeof s?.frpcPath
          }, expected a string`
        }
        // The native side keeps a stored token it cannot open when the record says so and carries none.
        const keep = s.frpToken == null && s.frpTokenUnreadable === true
        const token = keep ? { frpToken: state.settings.frpToken ?? null } : { frpToken: s.frpToken ?? null }
        const unreadable = keep && state.settings.frpTokenUnreadable === true ? { frpTokenUnreadable: true } : {}
        state.settings = { frpcPath: s.frpcPath, minimizeToTray: s.minimizeToTray, ...token, ...unreadable }
        return null
      }
      case 'api_get_client_config':
        return state.clientConfigs.find((c) => c.clientId === a.clientId) ?? null
      case 'api_save_client_config': {
        const i = state.clientConfigs.findIndex((c) => c.clientId === a.config.clientId)
        if (i >= 0) state.clientConfigs[i] = a.config
        else state.clientConfigs.push(a.config)
        return null
      }
      case 'api_delete_client_config':
        state.clientConfigs = state.clientConfigs.filter((c) => c.clientId !== a.clientId)
        return null
      case 'api_fetch_clients':
        if (state.fetchError !== null) throw state.fetchError
        return state.clients
      case 'api_create_tunnel': {
        const tunnel = composeTunnel(a.client, a.name, a.localMappings)
        state.tunnels.push(tunnel)
        return tunnel
      }
      case 'plugin:event|listen': {
        const id = nextListener++
        listeners.push({ event: a.event, id, handler: a.handler })
        return id
      }
      case 'plugin:event|unlisten':
        removeListener(a.event, a.eventId)
        return null
      case 'plugin:dialog|open':
        return state.dialogPath
      case 'plugin:shell|open':
        return null
      default:
        return null
    }
  }

  const tasks: (() => void)[] = []
  const taskChannel = state.answerInTask ? new MessageChannel() : null
  if (taskChannel) taskChannel.port1.onmessage = () => tasks.shift()?.()

  function answer(run: () => unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const settle = () => {
        try {
          Promise.resolve(run()).then((value) => resolve(clone(value ?? null)), reject)
        } catch (err) {
          reject(err)
        }
      }
      if (state.latencyMs > 0) setTimeout(settle, state.latencyMs)
      else if (taskChannel) {
        tasks.push(settle)
        taskChannel.port2.postMessage(null)
      } else queueMicrotask(settle)
    })
  }

  function invoke(cmd: string, args?: object): Promise<unknown> {
    const a = clone(args ?? {})
    calls.push({ cmd, args: a })
    return answer(() => {
      if (cmd.startsWith('plugin:')) {
        if (!PERMITTED_PLUGIN_COMMANDS.includes(cmd)) throw `Command ${cmd} not allowed by ACL`
      } else {
        const required = REQUIRED[cmd]
        if (!required) throw `Command ${cmd} not found`
        for (const key of required) {
          if (!(key in a)) throw `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`
        }
      }
      const override = overrides.get(cmd)
      return override ? override(a) : native(cmd, a)
    })
  }

  win.__VELTRUN_IPC__ = Object.freeze({
    invoke,
    transformCallback(fn: (payload: any) => void, once = false): number {
      const handle = nextHandle++
      callbacks.set(handle, { fn, once })
      return handle
    },
    unregisterCallback(handle: number): void {
      callbacks.delete(handle)
    },
    unregisterListener: removeListener,
  })

  // The shell plugin's link opening: "_blank" links with a web, mail or phone address go to the
  // system browser; the page itself does not navigate.
  const doc = win.document
  if (doc) {
    const watchLinks = () =>
      doc.body?.addEventListener('click', (event: any) => {
        let node = event.target
        while (node && node.nodeType === 1 && node.tagName !== 'A') node = node.parentElement
        if (!node || node.nodeType !== 1) return
        const href = node.getAttribute('href') ?? ''
        if (/^(https?:\/\/|mailto:|tel:)/.test(href) && node.getAttribute('target') === '_blank') {
          event.preventDefault()
          void invoke('plugin:shell|open', { path: href }).catch(() => {})
        }
      })
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', watchLinks, true)
    else watchLinks()
  }

  const shell: FakeShell = {
    calls,
    state,
    names: () => calls.map((c) => c.cmd),
    override(cmd, handler) {
      if (handler) overrides.set(cmd, handler)
      else overrides.delete(cmd)
    },
    emit,
    output,
    listenerCount: (event) => listeners.filter((l) => l.event === event).length,
    callbackCount: () => callbacks.size,
  }
  win.__FAKE_SHELL__ = shell
  return shell
}
