import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { isReactive, watch, nextTick } from 'vue'
import { tunnelLogReceiver, useTunnelStore } from '../../src/stores/tunnel'
import { FRAME_MS } from '../../src/utils/frameBatch'
import { installFakeShell, type FakeShell } from '../support/fakeShell'
import { client, clientConfig, deferred, logs, proxy, tunnel } from '../support/fixtures'
import { flushPromises, freshPinia } from '../support/mount'

let shell: FakeShell
const A = tunnel({ id: 'A', name: 'A' })
const B = tunnel({ id: 'B', name: 'B', rawIni: '[common]\nB' })

beforeEach(() => {
  freshPinia()
  shell = installFakeShell(window, {
    tunnels: [A, B],
    processes: { B: { status: 'running', logs: logs(3) } },
    frpcPath: '/opt/frpc',
    existingPaths: ['/opt/frpc'],
  })
})

afterEach(() => {
  delete window.__VELTRUN_IPC__
  vi.useRealTimers()
})

describe('loadConfigs', () => {
  it('loads the list, then status and logs of each tunnel in list order, one tunnel after the other', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    expect(shell.calls).toEqual([
      { cmd: 'config_list', args: {} },
      { cmd: 'frpc_status', args: { id: 'A' } },
      { cmd: 'frpc_logs', args: { id: 'A' } },
      { cmd: 'frpc_status', args: { id: 'B' } },
      { cmd: 'frpc_logs', args: { id: 'B' } },
    ])
    expect(store.configs.map((c) => c.id)).toEqual(['A', 'B'])
    expect(store.runtimes.A).toMatchObject({ configId: 'A', status: 'stopped', logs: [] })
    expect(store.runtimes.B).toMatchObject({ configId: 'B', status: 'running', logs: logs(3) })
    expect(store.initialized).toBe(true)
  })

  it('shows the list before the first runtime record exists', async () => {
    const held = deferred()
    shell.override('frpc_status', () => held.promise)
    const store = useTunnelStore()
    const loading = store.loadConfigs()
    await vi.waitFor(() => expect(store.configs).toHaveLength(2))
    expect(store.runtimes).toEqual({})
    held.resolve('stopped')
    await loading
  })

  it('makes no call once it has completed', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const runtimes = store.runtimes
    shell.calls.length = 0
    await store.loadConfigs()
    expect(shell.calls).toEqual([])
    expect(store.runtimes).toBe(runtimes)
  })

  it('keeps what it made when a status fails, stays uninitialised, and starts over next time', async () => {
    shell.override('frpc_status', (args) => {
      if (args.id === 'B') throw 'poisoned lock: another task failed inside'
      return 'stopped'
    })
    const store = useTunnelStore()
    await expect(store.loadConfigs()).rejects.toBe('poisoned lock: another task failed inside')
    expect(store.configs.map((c) => c.id)).toEqual(['A', 'B'])
    expect(Object.keys(store.runtimes)).toEqual(['A'])
    expect(store.initialized).toBe(false)

    shell.override('frpc_status', null)
    shell.calls.length = 0
    await store.loadConfigs()
    expect(shell.names()[0]).toBe('config_list')
    expect(Object.keys(store.runtimes)).toEqual(['A', 'B'])
  })

  it('takes the records made so far in at the next frame, and at once for an action on one of them', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((frame) => frames.push(frame))
    const nextFrame = () => frames.splice(0).forEach((frame) => frame(0))
    shell.state.tunnels.push(tunnel({ id: 'C', name: 'C' }))
    const held = { B: deferred(), C: deferred() }
    shell.override('frpc_status', (args) => (args.id === 'A' ? 'stopped' : held[args.id as 'B' | 'C'].promise))
    const store = useTunnelStore()
    const loading = store.loadConfigs()
    await vi.waitFor(() => expect(shell.calls.at(-1)).toEqual({ cmd: 'frpc_status', args: { id: 'B' } }))
    expect(store.runtimes).toEqual({})
    nextFrame()
    expect(Object.keys(store.runtimes)).toEqual(['A'])

    // B's record is made and not yet in: a start takes it in first and marks it running.
    held.B.resolve('stopped')
    await vi.waitFor(() => expect(shell.calls.at(-1)).toEqual({ cmd: 'frpc_status', args: { id: 'C' } }))
    await store.startTunnel('B')
    expect(store.runtimes.B.status).toBe('running')
    held.C.resolve('stopped')
    await loading
    expect(store.runtimes.B.status).toBe('running')
    expect(Object.keys(store.runtimes)).toEqual(['A', 'B', 'C'])
  })

  it("dates a tunnel found running from its first output line", async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    expect(store.runtimes.B.startedAt).toBe(logs(1)[0].timestamp)
    expect(store.runtimes.A.startedAt).toBeUndefined()
  })
})

describe('list changes', () => {
  it('addConfig stores, appends the record itself and gives it a stopped record', async () => {
    const store = useTunnelStore()
    const C = tunnel({ id: 'C' })
    await store.addConfig(C)
    expect(shell.calls).toEqual([{ cmd: 'config_add', args: { config: C } }])
    expect(store.configs).toEqual([C])
    expect(store.runtimes.C).toMatchObject({ configId: 'C', status: 'stopped', logs: [] })
  })

  it('updateConfig overlays the first match at its place; unknown ids change nothing', async () => {
    const store = useTunnelStore()
    store.configs = [A, { ...B, id: 'A', name: 'second A' }]
    const data = { ...tunnel({ id: 'A', name: 'renamed' }), extra: 1 } as never
    await store.updateConfig('A', data)
    expect(store.configs[0]).toMatchObject({ id: 'A', name: 'renamed', extra: 1 })
    expect(store.configs[1].name).toBe('second A')
    await store.updateConfig('zzz', tunnel({ id: 'zzz' }))
    expect(store.configs).toHaveLength(2)
  })

  it.each(['config_add', 'config_update'])('a rejected %s leaves the store as it was', async (cmd) => {
    shell.override(cmd, () => {
      throw 'disk full (os error 28)'
    })
    const store = useTunnelStore()
    await store.loadConfigs()
    const before = JSON.stringify(store.$state)
    const call = cmd === 'config_add' ? store.addConfig(tunnel({ id: 'C' })) : store.updateConfig('A', tunnel({ id: 'A', name: 'x' }))
    await expect(call).rejects.toBe('disk full (os error 28)')
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  it.each([
    ['running', ['frpc_stop', 'config_delete']],
    ['stopped', ['config_delete']],
  ])('deleteConfig of a %s tunnel calls %j and removes every record with that id', async (status, expected) => {
    const store = useTunnelStore()
    await store.loadConfigs()
    store.configs.push({ ...A })
    store.runtimes.A.status = status
    shell.calls.length = 0
    await store.deleteConfig('A')
    expect(shell.names()).toEqual(expected)
    expect(store.configs.map((c) => c.id)).toEqual(['B'])
    expect(store.runtimes.A).toBeUndefined()
  })

  it.each(['frpc_stop', 'config_delete'])('deleteConfig keeps the tunnel listed when %s fails', async (cmd) => {
    const store = useTunnelStore()
    await store.loadConfigs()
    store.runtimes.A.status = 'running'
    shell.override(cmd, () => {
      throw `${cmd} failed`
    })
    await expect(store.deleteConfig('A')).rejects.toBe(`${cmd} failed`)
    expect(store.configs.map((c) => c.id)).toEqual(['A', 'B'])
    expect(store.runtimes.A).toBeDefined()
  })
})

describe('cloud tunnels', () => {
  const cloud = client({ proxies: [proxy(), proxy({ id: 102, name: 'web', type: 'http', port: 8080, status: 0 })] })
  // A mapping of an inactive port and one of a port the client no longer has: neither is listed.
  const mapping = clientConfig({
    name: '新名字',
    localMappings: [
      { proxyId: 102, localIp: '127.0.0.1', localPort: 80 },
      { proxyId: 101, localIp: '192.168.1.2', localPort: 2222 },
      { proxyId: 999, localIp: '127.0.0.1', localPort: 81 },
    ],
  })
  const mapped = [{ name: 'ssh', type: 'tcp', localIp: '192.168.1.2', localPort: 2222, remotePort: 6000 }]

  it('cloudTunnelOf finds the first tunnel made from a client, and none for a client without one', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    store.configs.push(tunnel({ id: 'C', apiClientId: 12 }))
    expect([11, 12, 13].map((id) => store.cloudTunnelOf(id)?.id)).toEqual(['A', 'C', undefined])
  })

  it('createCloudTunnel lists what the cloud composed once, stopped, without storing it again', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    shell.calls.length = 0
    const made = await store.createCloudTunnel(cloud, '新隧道', mapping.localMappings)
    expect(shell.calls).toEqual([
      { cmd: 'api_create_tunnel', args: { client: cloud, name: '新隧道', localMappings: mapping.localMappings } },
    ])
    expect(store.configs.map((c) => c.id)).toEqual(['A', 'B', made.id])
    expect(store.configs[2]).toEqual(shell.state.tunnels[2])
    expect(store.runtimes[made.id]).toMatchObject({ configId: made.id, status: 'stopped', logs: [] })
    expect(shell.state.tunnels).toHaveLength(3)
  })

  it('a rejected createCloudTunnel passes the rejection on and leaves the store as it was', async () => {
    shell.override('api_create_tunnel', () => {
      throw 'API 请求失败: timeout'
    })
    const store = useTunnelStore()
    await store.loadConfigs()
    const before = JSON.stringify(store.$state)
    await expect(store.createCloudTunnel(cloud, 'x', [])).rejects.toBe('API 请求失败: timeout')
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  it('updateCloudTunnel rewrites the listed record in place, then stores it, and lists nothing more', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const record = store.configs[0]
    shell.calls.length = 0
    const updated = await store.updateCloudTunnel(cloud, mapping)
    expect(shell.names()).toEqual(['api_create_tunnel', 'config_delete', 'config_update'])
    const composedId = shell.calls[1].args.id
    expect(composedId).not.toBe('A')
    expect(updated).toBe(record)
    expect(store.configs[0]).toBe(record)
    expect(record).toMatchObject({ id: 'A', name: '新名字', proxies: mapped })
    expect(record.rawIni).toContain('local_port = 2222')
    expect(shell.calls[2].args).toEqual({ id: 'A', data: JSON.parse(JSON.stringify(record)) })
    expect(store.configs.map((c) => c.id)).toEqual(['A', 'B'])
    expect(shell.state.tunnels.map((t) => t.id)).toEqual(['A', 'B'])
    expect(Object.keys(store.runtimes)).toEqual(['A', 'B'])
  })

  it.each([
    ['the client has no tunnel', client({ id: 12 }), null, []],
    ['the cloud composes no ini text', cloud, 'api_create_tunnel', ['api_create_tunnel']],
  ])('updateCloudTunnel resolves with null and changes nothing when %s', async (_, who, failing, calls) => {
    if (failing) {
      shell.override(failing, () => {
        throw 'poisoned lock: another task failed inside'
      })
    }
    const store = useTunnelStore()
    await store.loadConfigs()
    const before = JSON.stringify(store.$state)
    shell.calls.length = 0
    await expect(store.updateCloudTunnel(who, mapping)).resolves.toBeNull()
    expect(shell.names()).toEqual(calls)
    expect(JSON.stringify(store.$state)).toBe(before)
  })

  it.each([
    ['config_delete', 'A'],
    ['config_update', '新名字'],
  ])('updateCloudTunnel passes a failing %s on; the listed name is then %s', async (failing, name) => {
    shell.override(failing, () => {
      throw 'disk full (os error 28)'
    })
    const store = useTunnelStore()
    await store.loadConfigs()
    await expect(store.updateCloudTunnel(cloud, mapping)).rejects.toBe('disk full (os error 28)')
    expect(store.configs[0].name).toBe(name)
    expect(store.configs).toHaveLength(2)
  })
})

describe('start and stop', () => {
  it('startTunnel shows the tunnel running while frpc_start is in flight and sends its rawIni', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const held = deferred()
    shell.override('frpc_start', () => held.promise)
    const starting = store.startTunnel('B')
    expect(store.runtimes.B.status).toBe('running')
    held.resolve(null)
    await starting
    expect(shell.calls.at(-1)).toEqual({ cmd: 'frpc_start', args: { id: 'B', iniContent: B.rawIni } })
  })

  it('startTunnel of an unlisted id calls nothing; a listed tunnel without record starts without a status', async () => {
    const store = useTunnelStore()
    store.configs = [A]
    await store.startTunnel('nope')
    expect(shell.calls).toEqual([])
    await store.startTunnel('A')
    expect(shell.names()).toEqual(['frpc_start'])
    expect(store.runtimes.A).toBeUndefined()
  })

  it('a rejected start returns the record to stopped and passes the rejection on', async () => {
    shell.state.frpcPath = ''
    const store = useTunnelStore()
    await store.loadConfigs()
    await expect(store.startTunnel('A')).rejects.toBe('frpc 路径未设置')
    expect(store.runtimes.A.status).toBe('stopped')
    expect(store.runtimes.A.startedAt).toBeUndefined()
  })

  it('stopTunnel marks stopped at once and calls frpc_stop whatever the store holds', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const held = deferred()
    shell.override('frpc_stop', () => held.promise)
    const stopping = store.stopTunnel('B')
    expect(store.runtimes.B.status).toBe('stopped')
    held.resolve(null)
    await stopping
    shell.override('frpc_stop', null)
    await store.stopTunnel('never-listed')
    expect(shell.calls.filter((c) => c.cmd === 'frpc_stop').map((c) => c.args.id)).toEqual(['B', 'never-listed'])
  })

  it('records when a tunnel starts running and forgets it when it stops', async () => {
    vi.useFakeTimers({ now: 50_000, toFake: ['Date'] })
    const store = useTunnelStore()
    await store.loadConfigs()
    await store.startTunnel('A')
    expect(store.runtimes.A.startedAt).toBe(50_000)
    vi.setSystemTime(60_000)
    store.updateStatus('A', 'running') // the start's own event keeps the first mark
    expect(store.runtimes.A.startedAt).toBe(50_000)
    store.updateStatus('A', 'stopped')
    expect(store.runtimes.A.startedAt).toBeUndefined()
    store.updateStatus('A', 'running') // started elsewhere, e.g. by a restart
    expect(store.runtimes.A.startedAt).toBe(60_000)
    await store.stopTunnel('A')
    expect(store.runtimes.A.startedAt).toBeUndefined()
  })
})

describe('events', () => {
  it('updateStatus and appendLog change only tunnels with a record', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const before = JSON.stringify(store.$state)
    store.updateStatus('ghost', 'running')
    store.appendLog('ghost', logs(1)[0])
    expect(JSON.stringify(store.$state)).toBe(before)
    store.updateStatus('A', 'running')
    expect(store.runtimes.A.status).toBe('running')
  })

  it('appends to the same log list in place, and watchers of the list see each entry', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    const list = store.runtimes.B.logs
    const seen: number[] = []
    watch(() => list.length, (n) => seen.push(n))
    store.appendLog('B', logs(1, 3)[0])
    await nextTick()
    store.appendLog('B', logs(1, 4)[0])
    await nextTick()
    expect(store.runtimes.B.logs).toBe(list)
    expect(list.map((e) => e.message)).toEqual(['line 0', 'line 1', 'line 2', 'line 3', 'line 4'])
    expect(seen).toEqual([4, 5])
  })

  it('takes the lines received within a frame into each log together, in order, at the next frame', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    store.runtimes.A.logs.push(...logs(1, 100))
    const changes = { A: [] as number[], B: [] as number[] }
    watch(() => store.runtimes.A.logs.length, (n) => changes.A.push(n))
    watch(() => store.runtimes.B.logs.length, (n) => changes.B.push(n))
    await nextTick()
    changes.A.length = 0
    const incoming = logs(2_000, 3)
    const receive = tunnelLogReceiver(store)
    incoming.forEach((entry, i) => receive(i % 3 === 0 ? 'A' : i === 7 ? 'ghost' : 'B', entry))
    await nextTick()
    expect(store.runtimes.B.logs).toHaveLength(3) // nothing before the frame
    await new Promise<void>((resolve) => setTimeout(resolve, FRAME_MS))
    await nextTick()
    const messages = (id: 'A' | 'B') => store.runtimes[id].logs.map((e) => e.message)
    expect(messages('A')).toEqual(['line 100', ...incoming.filter((_, i) => i % 3 === 0).map((e) => e.message)])
    expect(messages('B')).toEqual([
      ...logs(3).map((e) => e.message),
      ...incoming.filter((_, i) => i % 3 !== 0 && i !== 7).map((e) => e.message),
    ])
    expect(changes).toEqual({ A: [1 + 667], B: [3 + 1_332] })
  })

  it('appends a batch of any size whole and in order, telling the watchers of its length once', async () => {
    // Around the sizes where a batch is split into several pushes.
    for (const size of [1, 2, 10_000, 10_001, 25_000]) {
      freshPinia()
      const store = useTunnelStore()
      await store.loadConfigs()
      const seen: number[] = []
      watch(() => store.runtimes.B.logs.length, (n) => seen.push(n))
      const batch = logs(size, 3)
      store.appendLogs('B', batch)
      await nextTick()
      const messages = store.runtimes.B.logs.map((e) => e.message)
      expect(messages.length, `${size}`).toBe(3 + size)
      expect(messages.slice(3), `${size}`).toEqual(batch.map((e) => e.message))
      expect(seen, `${size}`).toEqual([3 + size])
    }
  })

  it('keeps log entries as plain records (no proxy per entry)', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    store.appendLog('B', logs(1, 9)[0])
    expect(isReactive(store.runtimes.B.logs)).toBe(true)
    expect(isReactive(store.runtimes.B.logs[3])).toBe(false)
  })

  it('subscribes to both events once however often asked, and each event reaches the store once', async () => {
    const store = useTunnelStore()
    await store.loadConfigs()
    for (let i = 0; i < 3; i++) store.listenToTunnelEvents()
    await vi.waitFor(() => expect(shell.listenerCount('tunnel:status')).toBe(1))
    expect(shell.listenerCount('tunnel:log')).toBe(1)
    shell.emit('tunnel:status', { id: 'A', status: 'running' })
    shell.output('A', ['one line'])
    await vi.waitFor(() => expect(store.runtimes.A.logs.map((l) => l.message)).toEqual(['one line']))
    expect(store.runtimes.A.status).toBe('running')
  })

  it.each(['tunnel:log', 'tunnel:status'])('asks again only for a refused %s subscription', async (refused) => {
    let refuse = true
    shell.override('plugin:event|listen', (args) => {
      if (refuse && args.event === refused) throw 'Command plugin:event|listen not allowed by ACL'
      return 100 + shell.listenerCount(args.event)
    })
    const store = useTunnelStore()
    store.listenToTunnelEvents()
    await flushPromises()
    refuse = false
    store.listenToTunnelEvents()
    store.listenToTunnelEvents()
    await flushPromises()
    const asked = shell.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)
    expect(asked).toEqual(['tunnel:log', 'tunnel:status', refused])
  })

  it('a store of another front-end run subscribes on its own', async () => {
    useTunnelStore().listenToTunnelEvents()
    freshPinia()
    useTunnelStore().listenToTunnelEvents()
    await flushPromises()
    expect(shell.calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(4)
  })
})
