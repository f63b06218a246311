import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useApiStore } from '../../src/stores/api'
import { installFakeShell, type FakeShell } from '../support/fakeShell'
import { client, clientConfig, deferred } from '../support/fixtures'
import { freshPinia } from '../support/mount'

let shell: FakeShell

beforeEach(() => {
  freshPinia()
  shell = installFakeShell(window, { clients: [client()], clientConfigs: [clientConfig()] })
})

afterEach(() => {
  delete window.__VELTRUN_IPC__
})

describe('fetchClients', () => {
  it('keeps the old list while fetching, then replaces it', async () => {
    const store = useApiStore()
    store.clients = [client({ id: 99 })]
    store.error = 'old'
    const held = deferred()
    shell.override('api_fetch_clients', () => held.promise)
    const fetching = store.fetchClients('tok')
    expect(store).toMatchObject({ loading: true, error: null })
    expect(store.clients.map((c) => c.id)).toEqual([99])
    held.resolve([client()])
    await fetching
    expect(shell.calls).toEqual([{ cmd: 'api_fetch_clients', args: { token: 'tok' } }])
    expect(store).toMatchObject({ loading: false, error: null })
    expect(store.clients.map((c) => c.id)).toEqual([11])
  })

  it.each([
    ['a text, as is', 'API 请求失败: connection refused', 'API 请求失败: connection refused'],
    ['an empty text, as is', '', ''],
    ['an error with a message', new Error('boom'), 'boom'],
    ['an error with an empty message', new Error(''), '获取客户端列表失败'],
    ['an object without message', { code: 1 }, '获取客户端列表失败'],
    ['null', null, '获取客户端列表失败'],
  ])('turns a rejection with %s into the error text, empties the list and resolves', async (_, reason, text) => {
    const store = useApiStore()
    store.clients = [client()]
    shell.override('api_fetch_clients', () => {
      throw reason
    })
    await expect(store.fetchClients('tok')).resolves.toBeUndefined()
    expect(store).toMatchObject({ error: text, clients: [], loading: false })
  })

  it('with two fetches in flight, loading clears at the first end and the last end decides', async () => {
    const store = useApiStore()
    const first = deferred()
    const second = deferred()
    const answers = [first, second]
    shell.override('api_fetch_clients', () => answers.shift()!.promise)
    const a = store.fetchClients('tok')
    const b = store.fetchClients('tok')
    second.resolve([client({ id: 2 })])
    await b
    expect(store.loading).toBe(false)
    first.reject('late failure')
    await a
    expect(store).toMatchObject({ error: 'late failure', clients: [] })
  })

  it('a success that ends after an overlapping failure clears its error text', async () => {
    const store = useApiStore()
    const first = deferred()
    const second = deferred()
    const answers = [first, second]
    shell.override('api_fetch_clients', () => answers.shift()!.promise)
    const a = store.fetchClients('tok')
    const b = store.fetchClients('tok')
    first.reject('early failure')
    await a
    expect(store.error).toBe('early failure')
    second.resolve([client({ id: 2 })])
    await b
    expect(store).toMatchObject({ error: null, loading: false })
    expect(store.clients.map((c) => c.id)).toEqual([2])
  })

  it('clearClients during a fetch empties the list at once; the fetch result replaces it later', async () => {
    const store = useApiStore()
    store.clients = [client()]
    store.error = 'x'
    const held = deferred()
    shell.override('api_fetch_clients', () => held.promise)
    const fetching = store.fetchClients('tok')
    store.clearClients()
    expect(store).toMatchObject({ clients: [], error: null, loading: true })
    held.resolve([client({ id: 5 })])
    await fetching
    expect(store.clients.map((c) => c.id)).toEqual([5])
  })
})

describe('client mappings', () => {
  it('pass the native calls through and answer their results', async () => {
    const store = useApiStore()
    await expect(store.getClientConfig(11)).resolves.toEqual(clientConfig())
    await expect(store.getClientConfig(12)).resolves.toBeNull()
    await expect(store.saveClientConfig(clientConfig({ name: 'n' }))).resolves.toBeUndefined()
    await expect(store.deleteClientConfig(11)).resolves.toBeUndefined()
    expect(shell.calls).toEqual([
      { cmd: 'api_get_client_config', args: { clientId: 11 } },
      { cmd: 'api_get_client_config', args: { clientId: 12 } },
      { cmd: 'api_save_client_config', args: { config: clientConfig({ name: 'n' }) } },
      { cmd: 'api_delete_client_config', args: { clientId: 11 } },
    ])
  })

  it.each([
    ['getClientConfig', 'api_get_client_config'],
    ['saveClientConfig', 'api_save_client_config'],
    ['deleteClientConfig', 'api_delete_client_config'],
  ] as const)('%s rejects with the rejection of %s unchanged', async (action, cmd) => {
    shell.override(cmd, () => {
      throw 'poisoned lock: another task failed inside'
    })
    const store = useApiStore()
    const arg = action === 'saveClientConfig' ? clientConfig() : 11
    await expect((store[action] as (a: unknown) => Promise<unknown>)(arg)).rejects.toBe(
      'poisoned lock: another task failed inside',
    )
  })
})
