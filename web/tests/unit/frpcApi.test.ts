import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { askForListScript, frpcApi } from '../../src/api/frpcApi'
import { installFakeShell, type FakeShell } from '../support/fakeShell'
import { client, clientConfig, deferred, tunnel } from '../support/fixtures'
import { flushPromises } from '../support/mount'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell(window)
})

afterEach(() => {
  delete window.__VELTRUN_IPC__
})

describe('frpcApi commands', () => {
  const T = tunnel()
  const C = client()
  const M = [{ proxyId: 101, localIp: '127.0.0.1', localPort: 22 }]
  const S = { frpcPath: '/opt/frpc', minimizeToTray: false, frpToken: 'tok' }
  const cases: [keyof typeof frpcApi, unknown[], string, object][] = [
    ['getConfigs', [], 'config_list', {}],
    ['addConfig', [T], 'config_add', { config: T }],
    ['updateConfig', ['t1', T], 'config_update', { id: 't1', data: T }],
    ['deleteConfig', ['t1'], 'config_delete', { id: 't1' }],
    ['startTunnel', ['t1', '[common]'], 'frpc_start', { id: 't1', iniContent: '[common]' }],
    ['stopTunnel', ['t1'], 'frpc_stop', { id: 't1' }],
    ['getTunnelStatus', ['t1'], 'frpc_status', { id: 't1' }],
    ['getTunnelLogs', ['t1'], 'frpc_logs', { id: 't1' }],
    ['setFrpcPath', ['/opt/frpc'], 'frpc_set_path', { path: '/opt/frpc' }],
    ['getFrpcPath', [], 'frpc_get_path', {}],
    ['checkFrpcBinary', [], 'frpc_check_binary', {}],
    ['resolveBundledFrpc', [], 'frpc_resolve_bundled', {}],
    ['getSettings', [], 'settings_get', {}],
    ['saveSettings', [S], 'settings_save', { settings: S }],
    ['apiFetchClients', ['tok'], 'api_fetch_clients', { token: 'tok' }],
    ['apiGetClientConfig', [11], 'api_get_client_config', { clientId: 11 }],
    ['apiSaveClientConfig', [clientConfig()], 'api_save_client_config', { config: clientConfig() }],
    ['apiDeleteClientConfig', [11], 'api_delete_client_config', { clientId: 11 }],
    ['apiCreateTunnel', [C, '名字', M], 'api_create_tunnel', { client: C, name: '名字', localMappings: M }],
  ]

  it.each(cases)('%s sends %s with exactly its argument object and answers the result', async (method, params, cmd, args) => {
    shell.override(cmd, () => ({ answeredBy: cmd }))
    const result = await (frpcApi[method] as (...a: unknown[]) => Promise<unknown>)(...params)
    expect(shell.calls).toEqual([{ cmd, args }])
    expect(result).toEqual({ answeredBy: cmd })
  })

  it('answers null for a command without a value', async () => {
    await expect(frpcApi.deleteConfig('nope')).resolves.toBeNull()
    await expect(frpcApi.getFrpcPath()).resolves.toBeNull()
  })

  it('passes rejections through unchanged: texts and other values alike', async () => {
    shell.override('frpc_start', () => {
      throw 'frpc 路径未设置'
    })
    await expect(frpcApi.startTunnel('t1', '')).rejects.toBe('frpc 路径未设置')
    const odd = { code: 7 }
    shell.override('config_list', () => {
      throw odd
    })
    await expect(frpcApi.getConfigs()).rejects.toBe(odd)
  })

  // The host page's own script, run as the page is parsed.
  const askForListEarly = () => new Function(askForListScript)()

  it("the list the host page asked for is the next getConfigs answer, once; a later one asks again", async () => {
    let answers = 0
    shell.override('config_list', () => [tunnel({ id: `answer ${++answers}` })])
    askForListEarly()
    expect(shell.calls).toEqual([{ cmd: 'config_list', args: {} }])
    expect((await frpcApi.getConfigs()).map((t) => t.id)).toEqual(['answer 1'])
    expect((await frpcApi.getConfigs()).map((t) => t.id)).toEqual(['answer 2'])
    expect(shell.names()).toEqual(['config_list', 'config_list'])
  })

  it('a list the host page asked for that failed rejects its taker alone, and reports nothing before', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    try {
      shell.override('config_list', () => {
        throw '读取失败'
      })
      askForListEarly()
      await flushPromises()
      await new Promise((done) => setTimeout(done))
      expect(unhandled).not.toHaveBeenCalled()
      await expect(frpcApi.getConfigs()).rejects.toBe('读取失败')
      shell.override('config_list', () => [])
      await expect(frpcApi.getConfigs()).resolves.toEqual([])
    } finally {
      process.off('unhandledRejection', unhandled)
    }
  })

  it('the host page without the shell asks nothing, and getConfigs asks as usual', async () => {
    const ipc = window.__VELTRUN_IPC__
    delete window.__VELTRUN_IPC__
    askForListEarly()
    window.__VELTRUN_IPC__ = ipc
    await expect(frpcApi.getConfigs()).resolves.toEqual(expect.any(Array))
    expect(shell.names()).toEqual(['config_list'])
  })

  it('sends the caller objects as they are: undefined members drop out, null travels', async () => {
    await frpcApi.saveSettings({ frpcPath: '', minimizeToTray: true, frpToken: undefined })
    await frpcApi.saveSettings({ frpcPath: '', minimizeToTray: true, frpToken: null })
    expect(shell.calls[0].args.settings).not.toHaveProperty('frpToken')
    expect(shell.calls[1].args.settings).toHaveProperty('frpToken', null)
  })

  it("rejects with the shell's own text when a required key went missing", async () => {
    await expect(frpcApi.stopTunnel(undefined as unknown as string)).rejects.toBe(
      'invalid args `id` for command `frpc_stop`: command frpc_stop missing required key id',
    )
  })

  it('rejects (does not throw) when the shell primitives are missing', async () => {
    delete window.__VELTRUN_IPC__
    const pending = frpcApi.getConfigs()
    await expect(pending).rejects.toThrow(/__VELTRUN_IPC__/)
  })

  it('is published as window.frpcApi', () => {
    expect(window.frpcApi).toBe(frpcApi)
  })
})

describe('selectFrpcBinary', () => {
  it('opens one-file picker with its title, then makes the chosen file the path in use', async () => {
    shell.state.dialogPath = '/home/me/frpc'
    await expect(frpcApi.selectFrpcBinary()).resolves.toBe('/home/me/frpc')
    expect(shell.calls).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { multiple: false, title: '选择 frpc 可执行文件' } } },
      { cmd: 'frpc_set_path', args: { path: '/home/me/frpc' } },
    ])
  })

  it.each([null, ''])('answers null and sets nothing when the picker gives %j', async (answer) => {
    shell.state.frpcPath = '/old/frpc'
    shell.state.dialogPath = answer
    await expect(frpcApi.selectFrpcBinary()).resolves.toBeNull()
    expect(shell.names()).toEqual(['plugin:dialog|open'])
    expect(shell.state.frpcPath).toBe('/old/frpc')
  })

  it.each(['plugin:dialog|open', 'frpc_set_path'])('rejects with the rejection of %s', async (cmd) => {
    shell.state.dialogPath = '/x'
    shell.override(cmd, () => {
      throw `${cmd} failed`
    })
    await expect(frpcApi.selectFrpcBinary()).rejects.toBe(`${cmd} failed`)
  })
})

describe('event subscriptions', () => {
  const entry = { timestamp: 1, message: 'login to server success', level: 'info' }

  it('listens for any target with a registered handler and calls back with id and payload member', async () => {
    const onLog = vi.fn()
    const onStatus = vi.fn()
    await frpcApi.onTunnelLog(onLog)
    await frpcApi.onTunnelStatus(onStatus)
    expect(shell.calls.map((c) => [c.cmd, c.args.event, c.args.target, typeof c.args.handler])).toEqual([
      ['plugin:event|listen', 'tunnel:log', { kind: 'Any' }, 'number'],
      ['plugin:event|listen', 'tunnel:status', { kind: 'Any' }, 'number'],
    ])
    shell.emit('tunnel:log', { id: 't1', log: entry })
    shell.emit('tunnel:status', { id: 't1', status: 'running' })
    expect(onLog).toHaveBeenCalledExactlyOnceWith('t1', entry)
    expect(onStatus).toHaveBeenCalledExactlyOnceWith('t1', 'running')
  })

  it('calls every registration once per event', async () => {
    const first = vi.fn()
    const second = vi.fn()
    await frpcApi.onTunnelLog(first)
    await frpcApi.onTunnelLog(second)
    shell.emit('tunnel:log', { id: 't1', log: entry })
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(1)
  })

  it('unlisten stops delivery at once, then tells the shell', async () => {
    const onLog = vi.fn()
    const unlisten = await frpcApi.onTunnelLog(onLog)
    expect(shell.listenerCount('tunnel:log')).toBe(1)
    const held = deferred()
    shell.override('plugin:event|unlisten', () => held.promise)
    const done = unlisten()
    shell.emit('tunnel:log', { id: 't1', log: entry })
    expect(onLog).not.toHaveBeenCalled()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'tunnel:log', eventId: 1 } })
    held.resolve(null)
    await done
    expect(shell.callbackCount()).toBe(0)
  })

  it('a refused listen rejects with its text and leaves no listener or handler behind', async () => {
    shell.override('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL'
    })
    const onStatus = vi.fn()
    await expect(frpcApi.onTunnelStatus(onStatus)).rejects.toBe('Command plugin:event|listen not allowed by ACL')
    await flushPromises()
    expect(shell.callbackCount()).toBe(0)
    shell.emit('tunnel:status', { id: 't1', status: 'running' })
    expect(onStatus).not.toHaveBeenCalled()
  })
})
