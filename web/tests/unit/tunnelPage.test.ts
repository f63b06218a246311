import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ElMessageBox } from 'element-plus'
import type { Pinia } from 'pinia'
import Tunnel from '../../src/views/Tunnel.vue'
import { useTunnelStore } from '../../src/stores/tunnel'
import { LOG_LINE_SHOWN_CHARS } from '../../src/composables/useLogWindow'
import { SHOWN_ERROR_CHARS } from '../../src/api/errors'
import { installFakeShell, type FakeSeed, type FakeShell } from '../support/fakeShell'
import { deferred, logs, tunnel } from '../support/fixtures'
import { flushPromises, freshPinia, mountWithApp, settle } from '../support/mount'
import { spyOnToasts, type Toasts } from '../support/toasts'

let shell: FakeShell
const A = tunnel({ id: 'A', name: 'A 隧道', rawIni: '[common]\nserver_addr = a.example\n\n[ssh]\ntype = tcp    # wide' })
const B = tunnel({ id: 'B', name: 'B', source: 'manual', token: null })
const ready: FakeSeed = { tunnels: [A, B], frpcPath: '/opt/frpc', existingPaths: ['/opt/frpc'] }

function setup(seed: FakeSeed = ready) {
  shell = installFakeShell(window, seed)
}

async function visit(pinia?: Pinia) {
  const mounted = await mountWithApp(Tunnel, { pinia, path: '/tunnel' })
  await flushPromises()
  return mounted
}

let toast: Toasts

beforeEach(() => {
  toast = spyOnToasts()
})

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__VELTRUN_IPC__
})

const card = (w: Awaited<ReturnType<typeof visit>>['wrapper'], name: string) =>
  w.findAll('.tunnel-card').find((c) => c.find('.tunnel-card__name').text() === name)!
const button = (w: ReturnType<typeof card>, label: string) =>
  w.findAll('button').find((b) => b.text() === label)!

describe('mount', () => {
  it('loads the store, checks frpc, then registers both listeners', async () => {
    setup()
    await visit()
    expect(shell.names()).toEqual([
      'config_list',
      'frpc_status',
      'frpc_logs',
      'frpc_status',
      'frpc_logs',
      'frpc_check_binary',
      'plugin:event|listen',
      'plugin:event|listen',
    ])
    expect(shell.calls.slice(-2).map((c) => c.args.event)).toEqual(['tunnel:log', 'tunnel:status'])
  })

  it('registers the listeners once however often the page is visited', async () => {
    setup({ ...ready, processes: { A: { status: 'running', logs: [] } } })
    const pinia = freshPinia()
    for (let i = 0; i < 3; i++) (await visit(pinia)).wrapper.unmount()
    expect(shell.listenerCount('tunnel:log')).toBe(1)
    expect(shell.listenerCount('tunnel:status')).toBe(1)
    shell.output('A', ['one line'])
    await settle()
    expect(useTunnelStore(pinia).runtimes.A.logs.map((l) => l.message)).toEqual(['one line'])
  })

  it.each(['config_list', 'frpc_check_binary'])('stops silently when %s fails; a later visit registers', async (cmd) => {
    setup()
    shell.override(cmd, () => {
      throw 'poisoned lock: another task failed inside'
    })
    const pinia = freshPinia()
    const { wrapper } = await visit(pinia)
    expect(shell.listenerCount('tunnel:log')).toBe(0)
    expect(wrapper.find('.el-alert').exists()).toBe(true)
    expect(toast.error).not.toHaveBeenCalled()
    wrapper.unmount()
    shell.override(cmd, null)
    await visit(pinia)
    expect(shell.listenerCount('tunnel:log')).toBe(1)
    expect(shell.listenerCount('tunnel:status')).toBe(1)
  })

  it('retries a listener whose registration was refused at the next visit', async () => {
    setup()
    let refuse = true
    shell.override('plugin:event|listen', (args) => {
      if (refuse && args.event === 'tunnel:status') throw 'Command plugin:event|listen not allowed by ACL'
      return 100 + shell.listenerCount(args.event)
    })
    const pinia = freshPinia()
    ;(await visit(pinia)).wrapper.unmount()
    refuse = false
    await visit(pinia)
    expect(shell.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)).toEqual([
      'tunnel:log',
      'tunnel:status',
      'tunnel:status',
    ])
  })
})

describe('what the page shows at start', () => {
  type Wrapper = Awaited<ReturnType<typeof visit>>['wrapper']
  /** What the page claims, as a user reads it. */
  const shown = (w: Wrapper) => ({
    warning: w.find('.tunnel-page__header .el-alert').exists(),
    create: w.find('.tunnel-page__header button').exists(),
    empty: w.find('.tunnel-page__empty').exists(),
    cards: w.findAll('.tunnel-card').map((c) => `${c.find('.tunnel-card__name').text()}: ${c.find('.status-badge').text()}`),
    startDisabled: w.findAll('.tunnel-card button').some((b) => b.text() === '启动' && b.attributes('disabled') !== undefined),
  })
  const nothing = { warning: false, create: false, empty: false, cards: [], startDisabled: false }

  /** Holds the answers of config_list, of frpc_status for A, and of frpc_check_binary back. */
  function holdAnswers() {
    const held = { list: deferred(), statusA: deferred(), check: deferred() }
    shell.override('config_list', () => held.list.promise)
    shell.override('frpc_status', (args) => (args.id === 'A' ? held.statusA.promise : 'stopped'))
    shell.override('frpc_check_binary', () => held.check.promise)
    return held
  }

  it('with frpc and tunnels: no warning, no empty panel, no status it does not know', async () => {
    setup({ ...ready, processes: { A: { status: 'running', logs: [] } } })
    const held = holdAnswers()
    const { wrapper } = await visit()
    expect(shown(wrapper)).toEqual(nothing)
    const header = wrapper.find('.tunnel-page__header')
    expect(header.exists()).toBe(true)

    held.list.resolve([A, B])
    await flushPromises()
    expect(shown(wrapper)).toEqual({ ...nothing, cards: ['A 隧道: ', 'B: '] })
    expect(wrapper.findAll('.status-badge').map((b) => b.classes())).toEqual([
      ['status-badge', 'status-badge--unknown'],
      ['status-badge', 'status-badge--unknown'],
    ])

    held.statusA.resolve('running')
    await flushPromises()
    expect(shown(wrapper)).toEqual({ ...nothing, cards: ['A 隧道: 运行中', 'B: 已停止'] })

    held.check.resolve(true)
    await flushPromises()
    expect(shown(wrapper)).toEqual({ ...nothing, create: true, cards: ['A 隧道: 运行中', 'B: 已停止'] })
  })

  it('with neither: the warning and the empty panel only once both answers are in', async () => {
    setup({ tunnels: [] })
    const held = holdAnswers()
    const { wrapper } = await visit()
    expect(shown(wrapper)).toEqual(nothing)
    held.list.resolve([])
    await flushPromises()
    expect(shown(wrapper)).toEqual(nothing)
    held.check.resolve(false)
    await flushPromises()
    expect(shown(wrapper)).toEqual({ ...nothing, warning: true, empty: true })
  })

  it('a later visit shows the stored list at once and waits only for the readiness check', async () => {
    setup()
    const pinia = freshPinia()
    ;(await visit(pinia)).wrapper.unmount()
    const check = deferred()
    shell.override('frpc_check_binary', () => check.promise)
    const { wrapper } = await visit(pinia)
    expect(shown(wrapper)).toEqual({ ...nothing, cards: ['A 隧道: 已停止', 'B: 已停止'] })
    check.resolve(false)
    await flushPromises()
    expect(shown(wrapper)).toEqual({ ...nothing, warning: true, startDisabled: true, cards: ['A 隧道: 已停止', 'B: 已停止'] })
  })

  it.each([
    ['is ready', true, ['frpc_check_binary', 'plugin:event|listen', 'plugin:event|listen', 'frpc_start']],
    ['is missing', false, ['frpc_check_binary', 'plugin:event|listen', 'plugin:event|listen']],
  ])('a start pressed before the readiness check waits for it, and starts only when frpc %s', async (_, found, after) => {
    setup()
    const held = holdAnswers()
    const { wrapper } = await visit()
    held.list.resolve([A, B])
    held.statusA.resolve('stopped')
    await flushPromises()
    await button(card(wrapper, 'B'), '启动').trigger('click')
    await flushPromises()
    expect(shell.names()).not.toContain('frpc_start')
    const sent = shell.calls.length
    held.check.resolve(found)
    await flushPromises()
    expect(shell.names().slice(sent - 1)).toEqual(after)
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('shows the proxy tags without their enter transition', async () => {
    setup()
    const { wrapper } = await visit()
    expect(wrapper.findAll('.proxy-tag, .source-tag').length).toBeGreaterThan(0)
    expect(wrapper.findAll('[class*="zoom-in"]')).toEqual([])
  })
})

describe('header and empty state', () => {
  it('while frpc is not ready: the warning, disabled start buttons, no create button', async () => {
    setup({ tunnels: [A] })
    const { wrapper } = await visit()
    const alert = wrapper.find('.tunnel-page__header .el-alert')
    expect(alert.classes()).toContain('el-alert--warning')
    expect(alert.text()).toBe('frpc 未配置，请先到「设置」中下载或配置 frpc')
    expect(alert.find('.el-alert__close-btn').exists()).toBe(false)
    expect(wrapper.find('.tunnel-page__header button').exists()).toBe(false)
    expect(button(card(wrapper, 'A 隧道'), '启动').attributes('disabled')).toBeDefined()
  })

  it('when ready: the create button leads to the cloud page', async () => {
    setup()
    const { wrapper, router } = await visit()
    expect(wrapper.find('.tunnel-page__header .el-alert').exists()).toBe(false)
    const create = wrapper.find('.tunnel-page__header .el-button--primary')
    expect(create.text()).toBe('从云端创建隧道')
    expect(create.find('svg').exists()).toBe(true)
    await create.trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/api-clients'))
  })

  it.each([
    ['not ready', { tunnels: [] }],
    ['ready', { ...ready, tunnels: [] }],
  ])('with no tunnels (%s) shows the empty panel with its own button', async (_, seed) => {
    setup(seed)
    const { wrapper, router } = await visit()
    const empty = wrapper.find('.tunnel-page__empty')
    expect(empty.find('.el-empty__description').text()).toBe('暂无隧道配置')
    const go = empty.find('.el-button--primary')
    expect(go.text()).toBe('从云端创建隧道')
    expect(go.find('svg').exists()).toBe(false)
    expect(wrapper.find('.tunnel-page__list').exists()).toBe(false)
    await go.trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/api-clients'))
  })

  it('lists one card per tunnel in stored order', async () => {
    setup()
    const { wrapper } = await visit()
    expect(wrapper.findAll('.tunnel-page__list .tunnel-card__name').map((n) => n.text())).toEqual(['A 隧道', 'B'])
  })
})

describe('many tunnels', () => {
  const many = (count: number) => Array.from({ length: count }, (_, i) => tunnel({ id: `t${i}`, name: `隧道 ${i}` }))

  it('mounts a window of cards from the top, and the load renders the page a few times, not once per tunnel', async () => {
    setup({ ...ready, tunnels: many(1_000) })
    const renders: Record<string, number> = {}
    const count = (hook: string) =>
      function (this: { $: { type: { __name?: string } } }) {
        const key = `${hook} ${this.$.type.__name}`
        renders[key] = (renders[key] ?? 0) + 1
      }
    const { wrapper } = await mountWithApp(Tunnel, { path: '/tunnel', mixins: [{ mounted: count('mounted'), updated: count('updated') }] })
    await flushPromises()
    const names = wrapper.findAll('.tunnel-card__name').map((n) => n.text())
    // A count of cards, not a time: the view and its overscan at the estimated card height,
    // where the whole list would mount all 1,000.
    const aWindowOfCards = 30
    expect(names.length).toBeGreaterThan(2)
    expect(names.length).toBeLessThan(aWindowOfCards)
    expect(names).toEqual(names.map((_, i) => `隧道 ${i}`))
    expect(renders['mounted TunnelCard']).toBe(names.length)
    // The list (empty until it is in the page, then its window), the records (answered within
    // one frame here), the readiness check.
    expect(renders['updated Tunnel']).toBeLessThanOrEqual(4)
    expect(renders['updated TunnelCard']).toBeLessThanOrEqual(2 * names.length)
    expect(shell.names().filter((n) => n === 'frpc_status')).toHaveLength(1_000)
  })

  it('a tunnel added or removed shows at once', async () => {
    setup()
    const pinia = freshPinia()
    const { wrapper } = await visit(pinia)
    const store = useTunnelStore(pinia)
    await store.addConfig(tunnel({ id: 'C', name: 'C' }))
    await flushPromises()
    expect(wrapper.findAll('.tunnel-card__name').map((n) => n.text())).toEqual(['A 隧道', 'B', 'C'])
    await store.deleteConfig('A')
    await flushPromises()
    expect(wrapper.findAll('.tunnel-card__name').map((n) => n.text())).toEqual(['B', 'C'])
  })
})

describe('start and stop', () => {
  const runaway = '余额不足'.repeat(1_000_000)

  it('start: the card turns running at once, then the success toast', async () => {
    setup()
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '启动').trigger('click')
    expect(card(wrapper, 'A 隧道').classes()).toContain('is-running')
    await flushPromises()
    expect(toast.success).toHaveBeenCalledWith('隧道 "A 隧道" 启动中...')
    expect(shell.calls.find((c) => c.cmd === 'frpc_start')?.args).toEqual({ id: 'A', iniContent: A.rawIni })
  })

  it.each([
    ['a text', '启动 frpc 失败: No such file or directory (os error 2)', '启动 frpc 失败: No such file or directory (os error 2)'],
    ['an error with a message', new Error('broken pipe'), 'broken pipe'],
    ['something else', { code: 3 }, '启动失败'],
    ['a runaway text', runaway, `${runaway.slice(0, SHOWN_ERROR_CHARS)}…`],
  ])('a start rejected with %s toasts the right text and shows the card stopped', async (_, reason, text) => {
    setup()
    shell.override('frpc_start', () => {
      throw reason
    })
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '启动').trigger('click')
    await flushPromises()
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(toast.success).not.toHaveBeenCalled()
    expect(card(wrapper, 'A 隧道').find('.status-badge').text()).toBe('已停止')
  })

  it.each([
    ['success', null, ['success', '隧道 "A 隧道" 已停止']],
    ['a text', 'poisoned lock: another task failed inside', ['error', 'poisoned lock: another task failed inside']],
    ['no message', {}, ['error', '停止失败']],
  ])('stop with %s', async (_, reason, [kind, text]) => {
    setup({ ...ready, processes: { A: { status: 'running', logs: [] } } })
    if (reason !== null) {
      shell.override('frpc_stop', () => {
        throw reason
      })
    }
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '停止').trigger('click')
    await flushPromises()
    expect(toast[kind as 'success' | 'error']).toHaveBeenCalledWith(text)
  })

  it('events from the native side move the card between running and stopped', async () => {
    setup()
    const { wrapper } = await visit()
    shell.emit('tunnel:status', { id: 'B', status: 'running' })
    await flushPromises()
    expect(card(wrapper, 'B').classes()).toContain('is-running')
    expect(button(card(wrapper, 'B'), '删除').attributes('disabled')).toBeDefined()
    shell.emit('tunnel:status', { id: 'B', status: 'stopped' })
    await flushPromises()
    expect(card(wrapper, 'B').classes()).not.toContain('is-running')
  })
})

describe('delete', () => {
  it('asks, deletes and confirms', async () => {
    setup()
    const confirm = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '删除').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith('确定删除隧道 "A 隧道" 吗？', '确认删除', { type: 'warning' })
    expect(shell.calls.at(-1)).toEqual({ cmd: 'config_delete', args: { id: 'A' } })
    expect(toast.success).toHaveBeenCalledWith('已删除')
    expect(wrapper.findAll('.tunnel-card__name').map((n) => n.text())).toEqual(['B'])
  })

  it.each([
    ['the box is cancelled', 'cancel', false],
    ['the deletion fails', 'confirm', true],
  ])('says nothing and keeps the card when %s', async (_, answer, failDelete) => {
    setup()
    vi.spyOn(ElMessageBox, 'confirm').mockImplementation(() =>
      (answer === 'confirm' ? Promise.resolve(answer) : Promise.reject(answer)) as never,
    )
    if (failDelete) {
      shell.override('config_delete', () => {
        throw 'disk full (os error 28)'
      })
    }
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '删除').trigger('click')
    await flushPromises()
    expect(toast.success).not.toHaveBeenCalled()
    expect(toast.error).not.toHaveBeenCalled()
    expect(card(wrapper, 'A 隧道').exists()).toBe(true)
    expect(shell.names().includes('config_delete')).toBe(failDelete)
  })
})

describe('dialogs', () => {
  const lines = () => Array.from(document.querySelectorAll('.log-container .log-line .log-msg')).map((e) => e.textContent)

  it('the log dialog shows the live list: lines that arrive while it is open show up', async () => {
    setup({ ...ready, processes: { A: { status: 'running', logs: logs(2) } } })
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), '日志').trigger('click')
    await vi.waitFor(() => expect(lines()).toEqual(['line 0', 'line 1']))
    expect(document.querySelector('.el-dialog__title')?.textContent).toBe('运行日志')
    expect(document.querySelector('.log-header')?.textContent).toContain('A 隧道')
    shell.output('A', ['login to server success'])
    await vi.waitFor(() => expect(lines()).toEqual(['line 0', 'line 1', 'login to server success']))
  })

  it('a huge line shows as its head with a mark of its length; the store keeps it whole', async () => {
    setup({ ...ready, processes: { A: { status: 'running', logs: [] } } })
    const pinia = freshPinia()
    const { wrapper } = await visit(pinia)
    await button(card(wrapper, 'A 隧道'), '日志').trigger('click')
    const huge = `[W] ${'0123456789'.repeat(100_000)}`
    const atLimit = 'y'.repeat(LOG_LINE_SHOWN_CHARS)
    shell.output('A', [huge, atLimit])
    await vi.waitFor(() => expect(lines()).toHaveLength(2))
    const mark = '…（已截断，共 1,000,004 字符）'
    const [shownHuge, shownAtLimit] = lines()
    expect(shownHuge!.length).toBe(LOG_LINE_SHOWN_CHARS + mark.length)
    expect(shownHuge).toBe(huge.slice(0, LOG_LINE_SHOWN_CHARS) + mark)
    expect(document.querySelector('.log-cut')?.textContent).toBe(mark)
    expect(shownAtLimit).toBe(atLimit)
    const kept = useTunnelStore(pinia).runtimes.A.logs.map((l) => l.message)
    expect(kept[0] === huge && kept[1] === atLimit).toBe(true)
  })

  it('a tunnel without a runtime record shows "暂无日志" and stays empty', async () => {
    setup()
    const pinia = freshPinia()
    const { wrapper } = await visit(pinia)
    delete useTunnelStore(pinia).runtimes.B
    await button(card(wrapper, 'B'), '日志').trigger('click')
    // The dialog's chunk loads on first opening.
    await vi.waitFor(() => expect(document.querySelector('.log-container')).not.toBeNull())
    shell.output('B', ['dropped'])
    await new Promise((r) => setTimeout(r, 40))
    expect(document.querySelector('.log-empty')?.textContent).toBe('暂无日志')
    expect(lines()).toEqual([])
  })

  it('the ini dialog shows rawIni unchanged', async () => {
    setup()
    const { wrapper } = await visit()
    await button(card(wrapper, 'A 隧道'), 'INI').trigger('click')
    await vi.waitFor(() => expect(document.querySelector('.ini-content')).not.toBeNull())
    const dialogs = Array.from(document.querySelectorAll('.el-dialog'))
    const ini = dialogs.find((d) => d.querySelector('.ini-content'))!
    expect(ini.querySelector('.el-dialog__title')?.textContent).toBe('frpc.ini — A 隧道')
    expect(ini.querySelector('pre.ini-content')?.textContent).toBe(A.rawIni)
  })
})
