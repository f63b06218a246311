import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElMessageBox } from 'element-plus'
import type { Pinia } from 'pinia'
import ApiClients from '../../src/views/ApiClients.vue'
import { useApiStore } from '../../src/stores/api'
import { useTunnelStore } from '../../src/stores/tunnel'
import { SHOWN_ERROR_CHARS } from '../../src/api/errors'
import { installFakeShell, type FakeSeed, type FakeShell } from '../support/fakeShell'
import { client, clientConfig, deferred, proxy, tunnel } from '../support/fixtures'
import { flushPromises, freshPinia, mountWithApp } from '../support/mount'
import { spyOnToasts, type Toasts } from '../support/toasts'

let shell: FakeShell
const withToken: FakeSeed = {
  settings: { frpcPath: '/opt/frpc', minimizeToTray: true, frpToken: 'tok' },
  clients: [client()],
  frpcPath: '/opt/frpc',
  existingPaths: ['/opt/frpc'],
}

function setup(seed: FakeSeed = withToken) {
  shell = installFakeShell(window, seed)
}

async function visit(pinia?: Pinia) {
  const mounted = await mountWithApp(ApiClients, { pinia, path: '/api-clients' })
  await flushPromises()
  return mounted
}

type W = Awaited<ReturnType<typeof visit>>['wrapper']
const cards = (w: W) => w.findAll('.client-card')
const cardButtons = (w: W, i = 0) => cards(w)[i].findAll('.client-card__actions button')
const dialog = () => document.querySelector<HTMLElement>('.el-dialog')
const dialogOpen = () => !!dialog() && dialog()!.closest<HTMLElement>('.el-overlay')!.style.display !== 'none'
const primary = () => document.querySelector<HTMLButtonElement>('.el-dialog__footer .el-button--primary')!

async function typeInto(selector: string, value: string, root: ParentNode = document) {
  const input = root.querySelector<HTMLInputElement>(selector)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new Event('change'))
  await flushPromises()
}

async function openCreate(w: W, name = '新隧道', port = '22') {
  await cardButtons(w)[0].trigger('click')
  await vi.waitFor(() => expect(dialogOpen()).toBe(true))
  await typeInto('input[placeholder="为该隧道命名"]', name)
  await typeInto('.proxy-mapping-row .el-input-number input', port)
}

let toast: Toasts

beforeEach(() => {
  toast = spyOnToasts()
})

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__VELTRUN_IPC__
})

describe('mount and list', () => {
  it('reads the token, fetches an empty list, then loads the tunnels', async () => {
    setup()
    await visit()
    expect(shell.names()).toEqual(['settings_get', 'api_fetch_clients', 'config_list'])
    expect(shell.calls[1].args).toEqual({ token: 'tok' })
  })

  it('without a token: the warning with its settings link, no fetch, and the empty panel', async () => {
    setup({ ...withToken, settings: { frpcPath: '', minimizeToTray: true, frpToken: null } })
    const { wrapper, router } = await visit()
    const alert = wrapper.find('.api-clients-page__header .el-alert')
    expect(alert.classes()).toContain('el-alert--warning')
    expect(alert.attributes('style')).toMatch(/flex(-grow)?: 1/)
    expect(alert.find('.el-alert__title').text()).toBe('请先在 设置 中配置 frp_token')
    expect(alert.find('.el-alert__close-btn').exists()).toBe(false)
    expect(wrapper.find('.api-clients-page__header button').exists()).toBe(false)
    expect(shell.names()).not.toContain('api_fetch_clients')
    expect(wrapper.find('.api-clients-page__empty .el-empty__description').text()).toBe('暂无可用的 Veltrun')
    await alert.find('.el-link').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'))
  })

  it('a list kept from an earlier visit is shown without fetching', async () => {
    setup()
    const pinia = freshPinia()
    useApiStore(pinia).clients = [client({ id: 77 })]
    const { wrapper } = await visit(pinia)
    expect(shell.names()).not.toContain('api_fetch_clients')
    expect(cards(wrapper)[0].find('.client-card__id').text()).toBe('ID: 77')
  })

  it('while the first fetch runs: no panel, no cards, a spinning refresh button that ignores clicks', async () => {
    setup()
    const held = deferred()
    shell.override('api_fetch_clients', () => held.promise)
    const pending = mountWithApp(ApiClients, { path: '/api-clients' })
    const { wrapper } = await pending
    const refresh = wrapper.find('.api-clients-page__header .el-button--primary')
    expect(refresh.text()).toBe('刷新')
    expect(refresh.classes()).toContain('is-loading')
    expect(wrapper.find('.api-clients-page__empty').exists()).toBe(false)
    expect(cards(wrapper)).toHaveLength(0)
    await refresh.trigger('click')
    expect(shell.names().filter((n) => n === 'api_fetch_clients')).toHaveLength(1)
    held.resolve([client()])
    await flushPromises()
    expect(cards(wrapper)).toHaveLength(1)
  })

  it('a failed fetch shows the error alone; closing hides it; a refresh that works shows the cards', async () => {
    setup({ ...withToken, fetchError: 'API 请求失败，状态码: 502 Bad Gateway' })
    const { wrapper } = await visit()
    const alert = wrapper.find('.api-clients-page__error')
    expect(alert.classes()).toContain('el-alert--error')
    expect(alert.find('.el-alert__title').text()).toBe('API 请求失败，状态码: 502 Bad Gateway')
    expect(wrapper.find('.api-clients-page__empty').exists()).toBe(false)
    await alert.find('.el-alert__close-btn').trigger('click')
    await flushPromises()
    expect(wrapper.find('.api-clients-page__error').exists()).toBe(false)
    expect(useApiStore().error).toBe('API 请求失败，状态码: 502 Bad Gateway')
    shell.state.fetchError = 'again'
    await wrapper.find('.api-clients-page__header button').trigger('click')
    await flushPromises()
    expect(wrapper.find('.api-clients-page__error .el-alert__title').text()).toBe('again')
    shell.state.fetchError = null
    await wrapper.find('.api-clients-page__header button').trigger('click')
    await flushPromises()
    expect(wrapper.find('.api-clients-page__error').exists()).toBe(false)
    expect(cards(wrapper)).toHaveLength(1)
  })

  it('an empty error text still shows as a failure', async () => {
    setup({ ...withToken, fetchError: '' })
    const { wrapper } = await visit()
    expect(wrapper.find('.api-clients-page__error .el-alert__title').text()).toBe('获取客户端列表失败')
  })

  it('after a failure every visit fetches again', async () => {
    setup({ ...withToken, fetchError: 'down' })
    const pinia = freshPinia()
    ;(await visit(pinia)).wrapper.unmount()
    await visit(pinia)
    expect(shell.names().filter((n) => n === 'api_fetch_clients')).toHaveLength(2)
  })

  it('stops quietly when the settings cannot be read', async () => {
    setup()
    shell.override('settings_get', () => {
      throw 'expected value at line 1 column 1'
    })
    const { wrapper, reported } = await visit()
    expect(reported).toEqual(['expected value at line 1 column 1'])
    expect(shell.names()).toEqual(['settings_get'])
    expect(wrapper.find('.api-clients-page__header .el-alert--warning').exists()).toBe(true)
  })
})

describe('client card', () => {
  it.each([
    [1, 'success', '正常'],
    [0, 'danger', '欠费'],
    [2, 'warning', '开通中'],
    [3, 'info', '未知'],
  ])('status %i shows a %s tag "%s"', async (status, kind, text) => {
    setup({ ...withToken, clients: [client({ status })] })
    const { wrapper } = await visit()
    const tag = cards(wrapper)[0].find('.client-card__info .el-tag')
    expect(tag.classes()).toContain(`el-tag--${kind}`)
    expect(tag.text()).toBe(text)
  })

  it('shows server, id, port counts, expiry and the active ports', async () => {
    const expires = new Date(2026, 0, 5, 12).getTime()
    setup({ ...withToken, clients: [client({ expireTime: expires, proxies: [proxy(), proxy({ id: 2, status: 0 })] })] })
    const { wrapper } = await visit()
    const card = cards(wrapper)[0]
    expect(card.find('.client-card__name').text()).toBe('香港节点')
    expect(card.find('.client-card__id').text()).toBe('ID: 11')
    expect(card.findAll('.client-card__meta span').map((s) => s.text())).toEqual([
      '服务器: hk.frp.example:7000',
      '代理数: 1/2',
      '到期: 2026/1/5',
    ])
    expect(card.findAll('.proxy-tag').map((t) => t.text())).toEqual(['TCP :6000'])
  })

  it('has no expiry item for expireTime 0', async () => {
    setup()
    const { wrapper } = await visit()
    expect(cards(wrapper)[0].text()).not.toContain('到期')
  })

  it('offers create without a tunnel, edit and view with one (the first of the list)', async () => {
    setup({ ...withToken, clients: [client(), client({ id: 12 })], tunnels: [tunnel({ id: 'x', apiClientId: 12 })] })
    const { wrapper, router } = await visit()
    expect(cardButtons(wrapper, 0).map((b) => b.text())).toEqual(['创建隧道'])
    expect(cardButtons(wrapper, 0)[0].classes()).toContain('el-button--primary')
    expect(cardButtons(wrapper, 1).map((b) => b.text())).toEqual(['编辑映射', '查看隧道'])
    expect(wrapper.findAll('.client-card__actions button svg')).toHaveLength(3)
    await cardButtons(wrapper, 1)[1].trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/tunnel'))
  })

  it('does not open the dialog when the saved configuration cannot be read', async () => {
    setup()
    shell.override('api_get_client_config', () => {
      throw 'poisoned lock: another task failed inside'
    })
    const { wrapper, reported } = await visit()
    await cardButtons(wrapper)[0].trigger('click')
    await flushPromises()
    expect(dialogOpen()).toBe(false)
    expect(reported).toEqual(['poisoned lock: another task failed inside'])
  })
})

describe('creating a tunnel', () => {
  it('saves the mapping, has the native side make the tunnel, lists it stopped and says so', async () => {
    setup()
    const { wrapper } = await visit()
    await openCreate(wrapper)
    primary().click()
    await flushPromises()
    expect(shell.names().slice(-3)).toEqual(['api_get_client_config', 'api_save_client_config', 'api_create_tunnel'])
    const create = shell.calls.at(-1)!.args
    expect(create).toEqual({
      client: client(),
      name: '新隧道',
      localMappings: [{ proxyId: 101, localIp: '127.0.0.1', localPort: 22 }],
    })
    expect(shell.names()).not.toContain('config_add')
    const store = useTunnelStore()
    const made = store.configs.at(-1)!
    expect(made.apiClientId).toBe(11)
    expect(store.runtimes[made.id]).toMatchObject({ configId: made.id, status: 'stopped', logs: [] })
    expect(toast.success).toHaveBeenCalledWith('隧道 "新隧道" 已创建')
    await vi.waitFor(() => expect(dialogOpen()).toBe(false))
    expect(cardButtons(wrapper).map((b) => b.text())).toEqual(['编辑映射', '查看隧道'])
  })

  it.each(['80.5', '0.4', '65535.9'])('a port typed as %s is sent as the whole number the field shows', async (typed) => {
    setup()
    const { wrapper } = await visit()
    await openCreate(wrapper, '新隧道', typed)
    const field = document.querySelector<HTMLInputElement>('.proxy-mapping-row .el-input-number input')!
    primary().click()
    await flushPromises()
    const sent = shell.calls
      .filter((c) => c.cmd === 'api_save_client_config' || c.cmd === 'api_create_tunnel')
      .map((c) => (c.args.config ?? c.args).localMappings[0].localPort)
    expect(sent).toHaveLength(2)
    expect(sent[0]).toBe(sent[1])
    expect(Number.isInteger(sent[0]) && sent[0] >= 1 && sent[0] <= 65535, `sent ${sent[0]}`).toBe(true)
    expect(String(sent[0])).toBe(field.value)
  })

  it.each([
    ['starts', true, ['success', '隧道 "自启" 已创建并启动'], 'running'],
    ['fails to start', false, ['warning', '隧道 "自启" 已创建，但启动失败'], 'stopped'],
  ])('with auto-start, a tunnel that %s', async (_, startable, [kind, text], status) => {
    setup({ ...withToken, existingPaths: startable ? ['/opt/frpc'] : [] })
    const { wrapper } = await visit()
    await openCreate(wrapper, '自启')
    document.querySelector<HTMLElement>('.el-dialog .el-switch')!.click()
    await flushPromises()
    primary().click()
    await flushPromises()
    const store = useTunnelStore()
    const made = store.configs.at(-1)!
    expect(shell.calls.find((c) => c.cmd === 'frpc_start')?.args).toEqual({ id: made.id, iniContent: made.rawIni })
    expect(toast[kind as 'success' | 'warning']).toHaveBeenCalledWith(text)
    expect(store.runtimes[made.id].status).toBe(status)
  })

  it.each(['api_save_client_config', 'api_create_tunnel'])(
    'a failing %s shows its text and keeps the dialog open with the input',
    async (cmd) => {
      setup()
      shell.override(cmd, () => {
        throw 'disk full (os error 28)'
      })
      const { wrapper } = await visit()
      await openCreate(wrapper, '留着')
      primary().click()
      await flushPromises()
      expect(toast.error).toHaveBeenCalledWith('disk full (os error 28)')
      expect(dialogOpen()).toBe(true)
      expect(document.querySelector<HTMLInputElement>('input[placeholder="为该隧道命名"]')!.value).toBe('留着')
    },
  )

  it('ignores a second press while the save runs', async () => {
    setup()
    const held = deferred()
    shell.override('api_save_client_config', () => held.promise)
    const { wrapper } = await visit()
    await openCreate(wrapper)
    primary().click()
    primary().click()
    await flushPromises()
    held.resolve(null)
    await flushPromises()
    expect(shell.names().filter((n) => n === 'api_save_client_config')).toHaveLength(1)
    expect(shell.names().filter((n) => n === 'api_create_tunnel')).toHaveLength(1)
  })
})

describe('editing the mapping of a client tunnel', () => {
  const existing = tunnel({ id: 'old', name: '旧名', apiClientId: 11, rawIni: 'old ini' })
  const seed = { ...withToken, tunnels: [existing], clientConfigs: [clientConfig()] }

  async function saveEdit(wrapper: W, port = '2200') {
    await cardButtons(wrapper)[0].trigger('click')
    await vi.waitFor(() => expect(dialogOpen()).toBe(true))
    await typeInto('.proxy-mapping-row .el-input-number input', port)
    primary().click()
    await flushPromises()
  }

  it('rewrites the tunnel in place with the newly composed ini text and keeps the list length', async () => {
    setup(seed)
    const { wrapper } = await visit()
    const store = useTunnelStore()
    const before = store.configs[0]
    await saveEdit(wrapper)
    const tail = shell.names().slice(-4)
    expect(tail).toEqual(['api_save_client_config', 'api_create_tunnel', 'config_delete', 'config_update'])
    const composedId = shell.calls.find((c) => c.cmd === 'config_delete')!.args.id
    expect(composedId).not.toBe('old')
    expect(shell.state.tunnels.map((t) => t.id)).toEqual(['old'])
    expect(store.configs).toHaveLength(1)
    expect(store.configs[0]).toBe(before)
    expect(before).toMatchObject({
      id: 'old',
      name: '已保存的名字',
      proxies: [{ name: 'ssh', type: 'tcp', localIp: '192.168.1.2', localPort: 2200, remotePort: 6000 }],
    })
    expect(before.rawIni).toContain('local_port = 2200')
    expect(shell.calls.at(-1)!.args).toEqual({ id: 'old', data: JSON.parse(JSON.stringify(before)) })
    expect(toast.success).toHaveBeenCalledWith('映射已更新')
    await vi.waitFor(() => expect(dialogOpen()).toBe(false))
  })

  it.each([
    ['confirmed', true, ['frpc_stop', 'frpc_start'], '隧道已重启'],
    ['declined', false, [], null],
  ])('a running tunnel: restart %s', async (_, confirm, restart, text) => {
    setup({ ...seed, processes: { old: { status: 'running', logs: [] } } })
    const box = vi
      .spyOn(ElMessageBox, 'confirm')
      .mockImplementation(() => (confirm ? Promise.resolve('confirm') : Promise.reject('cancel')) as never)
    const { wrapper } = await visit()
    await saveEdit(wrapper)
    expect(box).toHaveBeenCalledWith('隧道正在运行，是否重启以应用新配置？', '重启确认', { type: 'warning' })
    const after = shell.names().slice(shell.names().indexOf('config_update') + 1)
    expect(after).toEqual(restart)
    if (confirm) {
      expect(shell.calls.at(-1)!.args.iniContent).toContain('local_port = 2200')
      expect(toast.success).toHaveBeenCalledWith(text)
    } else {
      expect(toast.success).not.toHaveBeenCalled()
    }
    await vi.waitFor(() => expect(dialogOpen()).toBe(false))
  })

  it('closes without a word when composing the ini text fails', async () => {
    setup(seed)
    shell.override('api_create_tunnel', () => {
      throw 'poisoned lock: another task failed inside'
    })
    const { wrapper } = await visit()
    await saveEdit(wrapper)
    expect(toast.error).not.toHaveBeenCalled()
    expect(toast.success).not.toHaveBeenCalled()
    expect(useTunnelStore().configs[0].rawIni).toBe('old ini')
    await vi.waitFor(() => expect(dialogOpen()).toBe(false))
  })

  it('a failing config_delete shows its text and keeps the dialog', async () => {
    setup(seed)
    shell.override('config_delete', () => {
      throw 'disk full (os error 28)'
    })
    const { wrapper } = await visit()
    await saveEdit(wrapper)
    expect(toast.error).toHaveBeenCalledWith('disk full (os error 28)')
    expect(dialogOpen()).toBe(true)
  })
})

describe('runaway error texts', () => {
  // A service reply with a message of megabytes; the page shows a readable head of it.
  const huge = '余额不足'.repeat(1_000_000)
  const shown = `${huge.slice(0, SHOWN_ERROR_CHARS)}…`

  it('the fetch error alert shows the head; the store keeps the whole text', async () => {
    setup({ ...withToken, fetchError: huge })
    const { wrapper } = await visit()
    expect(wrapper.find('.api-clients-page__error .el-alert__title').text()).toBe(shown)
    expect(useApiStore().error === huge).toBe(true)
  })

  it('a failed save toasts the head', async () => {
    setup()
    shell.override('api_create_tunnel', () => {
      throw huge
    })
    const { wrapper } = await visit()
    await openCreate(wrapper)
    primary().click()
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith(shown)
  })
})
