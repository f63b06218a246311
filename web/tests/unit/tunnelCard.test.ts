import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import TunnelCard from '../../src/components/TunnelCard.vue'
import StatusBadge from '../../src/components/StatusBadge.vue'
import type { TunnelConfig, TunnelRuntime } from '../../src/types/records'
import { tunnel } from '../support/fixtures'
import { toolkit } from '../../src/toolkit'

function mountCard(config: TunnelConfig, runtime?: TunnelRuntime, frpcReady = true) {
  return mount(TunnelCard, { props: { config, runtime, frpcReady }, global: { plugins: [toolkit] } })
}
const running = (over: Partial<TunnelRuntime> = {}): TunnelRuntime => ({ configId: 't1', status: 'running', logs: [], ...over })
const labels = (w: ReturnType<typeof mountCard>) => w.findAll('.tunnel-card__actions button').map((b) => b.text())

// The running-time labels share one clock for as long as one of them is mounted.
enableAutoUnmount(afterEach)
afterEach(() => vi.useRealTimers())

describe('StatusBadge', () => {
  it.each([
    ['running', '运行中'],
    ['stopped', '已停止'],
    ['error', '错误'],
    ['starting', ''],
  ])('%s reads "%s"', (status, label) => {
    const w = mount(StatusBadge, { props: { status } })
    expect(w.classes()).toEqual(['status-badge', `status-badge--${status}`])
    expect(w.find('.status-badge__dot').exists()).toBe(true)
    expect(w.text()).toBe(label)
  })
})

describe('TunnelCard', () => {
  it('without a runtime record: stopped, start enabled only when frpc is ready, delete enabled', () => {
    for (const ready of [true, false]) {
      const w = mountCard(tunnel(), undefined, ready)
      expect(w.find('.status-badge').text()).toBe('已停止')
      expect(labels(w)).toEqual(['启动', '日志', 'INI', '删除'])
      const [start, , , del] = w.findAll('.tunnel-card__actions button')
      expect(start.classes()).toContain('el-button--success')
      expect(start.attributes('disabled') === undefined).toBe(ready)
      expect(del.attributes('disabled')).toBeUndefined()
      expect(w.classes()).not.toContain('is-running')
    }
  })

  it('while running: green border class, stop instead of start, delete disabled', () => {
    const w = mountCard(tunnel(), running(), false)
    expect(w.classes()).toEqual(expect.arrayContaining(['tunnel-card', 'is-running']))
    expect(labels(w)).toEqual(['停止', '日志', 'INI', '删除'])
    const [stop, , , del] = w.findAll('.tunnel-card__actions button')
    expect(stop.classes()).toContain('el-button--danger')
    expect(stop.attributes('disabled')).toBeUndefined()
    expect(del.attributes('disabled')).toBeDefined()
    expect(del.classes()).toContain('is-plain')
    expect(w.findAll('.tunnel-card__actions button svg')).toHaveLength(4)
  })

  it('each button emits its event with the config', async () => {
    const config = tunnel()
    const w = mountCard(config)
    for (const b of w.findAll('.tunnel-card__actions button')) await b.trigger('click')
    await w.setProps({ runtime: running() })
    await w.find('.tunnel-card__actions button').trigger('click')
    for (const event of ['start', 'viewLogs', 'viewIni', 'delete', 'stop']) expect(w.emitted(event)).toEqual([[config]])
  })

  it.each([
    ['abcdefghijkl', 'abcdefgh...'],
    ['abcdefgh', 'abcdefgh...'],
    ['abc', 'abc...'],
    ['', null],
    [null, null],
  ])('token %j shows %j', (token, shown) => {
    const items = mountCard(tunnel({ token })).findAll('.meta-item').map((i) => i.text())
    expect(items[0]).toBe('hk.frp.example:7000')
    expect(items.length).toBe(shown === null ? 2 : 3)
    if (shown !== null) expect(items[1]).toBe(shown)
  })

  it('shows the creation date as the local zh-CN date', () => {
    const w = mountCard(tunnel({ createdAt: new Date(2025, 2, 7, 18, 30).getTime() }))
    expect(w.findAll('.meta-item').at(-1)!.text()).toBe('2025/3/7')
  })

  it.each([
    [{ type: 'tcp', localIp: '127.0.0.1', localPort: 22, remotePort: 80 }, 'TCP 127.0.0.1:22 → :80'],
    [{ type: 'udp', localIp: '10.0.0.2', localPort: 53, remotePort: null }, 'UDP 10.0.0.2:53 '],
    [{ type: 'http', localIp: '127.0.0.1', localPort: 8080, remotePort: 0 }, 'HTTP 127.0.0.1:8080 '],
    [{ type: 'tcp', localIp: '127.0.0.1', localPort: 22 }, 'TCP 127.0.0.1:22 '],
  ])('proxy %j reads %j', (p, text) => {
    const w = mountCard(tunnel({ proxies: [{ name: 'p', ...p }] }))
    expect(w.find('.proxy-tag').element.textContent).toBe(text)
  })

  it('a tunnel without proxies shows an empty proxies row', () => {
    const w = mountCard(tunnel({ proxies: [] }))
    expect(w.find('.tunnel-card__proxies').exists()).toBe(true)
    expect(w.findAll('.proxy-tag')).toHaveLength(0)
  })

  it('tags cloud tunnels only', () => {
    expect(mountCard(tunnel({ source: 'api' })).find('.source-tag').text()).toBe('云端')
    expect(mountCard(tunnel({ source: 'manual' })).find('.source-tag').exists()).toBe(false)
  })

  it('shows the running time while running with a start time, refreshed every second', async () => {
    vi.useFakeTimers({ now: 1_000_000 })
    const w = mountCard(tunnel(), running({ startedAt: 1_000_000 - 5_000 }))
    expect(w.find('.tunnel-card__runtime').text()).toBe('运行中 · 5秒')
    expect(w.find('.tunnel-card__runtime').element.textContent).toBe(' 运行中 · 5秒')
    await vi.advanceTimersByTimeAsync(1000)
    expect(w.find('.tunnel-card__runtime').text()).toBe('运行中 · 6秒')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(w.find('.tunnel-card__runtime').text()).toBe('运行中 · 1分钟')
    await w.setProps({ runtime: running({ status: 'stopped' }) })
    expect(w.find('.tunnel-card__runtime').exists()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('has no running-time line without a start time', () => {
    expect(mountCard(tunnel(), running()).find('.tunnel-card__runtime').exists()).toBe(false)
  })
})

describe('running time: one clock for all cards', () => {
  let visibility: DocumentVisibilityState = 'visible'
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state
    document.dispatchEvent(new Event('visibilitychange'))
  }

  beforeEach(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })
    vi.useFakeTimers({ now: 1_000_000 })
  })
  afterEach(() => {
    setVisibility('visible')
    delete (document as { visibilityState?: unknown }).visibilityState
  })

  const texts = (cards: ReturnType<typeof mountCard>[]) => cards.map((w) => w.find('.tunnel-card__runtime').text())

  it('ticks one timer for every card, none while hidden, and catches up when shown', async () => {
    const cards = [5_000, 50_000, 3_599_000].map((ago) => mountCard(tunnel(), running({ startedAt: 1_000_000 - ago })))
    expect(texts(cards)).toEqual(['运行中 · 5秒', '运行中 · 50秒', '运行中 · 59分钟'])
    expect(vi.getTimerCount()).toBe(1)

    setVisibility('hidden')
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(texts(cards)).toEqual(['运行中 · 5秒', '运行中 · 50秒', '运行中 · 59分钟'])

    setVisibility('visible')
    await nextTick()
    expect(texts(cards)).toEqual(['运行中 · 2分钟', '运行中 · 2分钟', '运行中 · 1小时1分'])
    expect(vi.getTimerCount()).toBe(1)

    for (const w of cards) w.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('wakes each second in the first minute, then once a minute, each time for a changed text', async () => {
    const wakes = vi.spyOn(globalThis, 'setTimeout')
    const w = mountCard(tunnel(), running({ startedAt: 1_000_000 - 58_500 }))
    const text = () => w.find('.tunnel-card__runtime').text()
    expect(text()).toBe('运行中 · 58秒')
    await vi.advanceTimersByTimeAsync(1_500)
    expect(text()).toBe('运行中 · 1分钟')
    await vi.advanceTimersByTimeAsync(59_999)
    expect(text()).toBe('运行中 · 1分钟')
    await vi.advanceTimersByTimeAsync(1)
    expect(text()).toBe('运行中 · 2分钟')
    wakes.mockClear()
    await vi.advanceTimersByTimeAsync(10 * 60_000)
    expect(text()).toBe('运行中 · 12分钟')
    expect(wakes.mock.calls.length).toBe(10)
  })

  it('cards started at different moments in their first minute share one wake a second', async () => {
    const wakes = vi.spyOn(globalThis, 'setTimeout')
    // Started 5.9, 5.5 and 5.1 s ago: their texts change 100, 500 and 900 ms from now.
    const cards = [5_900, 5_500, 5_100].map((ago) => mountCard(tunnel(), running({ startedAt: 1_000_000 - ago })))
    expect(texts(cards)).toEqual(['运行中 · 5秒', '运行中 · 5秒', '运行中 · 5秒'])
    wakes.mockClear()
    await vi.advanceTimersByTimeAsync(899)
    expect(texts(cards)).toEqual(['运行中 · 5秒', '运行中 · 5秒', '运行中 · 5秒'])
    await vi.advanceTimersByTimeAsync(1)
    expect(texts(cards)).toEqual(['运行中 · 6秒', '运行中 · 6秒', '运行中 · 6秒'])
    await vi.advanceTimersByTimeAsync(10_000)
    expect(texts(cards)).toEqual(['运行中 · 16秒', '运行中 · 16秒', '运行中 · 16秒'])
    expect(wakes.mock.calls.length).toBe(11)
  })

  it('a card mounted while hidden starts no timer', () => {
    setVisibility('hidden')
    mountCard(tunnel(), running({ startedAt: 1_000_000 - 5_000 }))
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a tick re-renders the running-time text alone, not the card', async () => {
    const updated: string[] = []
    const w = mount(TunnelCard, {
      props: { config: tunnel(), runtime: running({ startedAt: 1_000_000 - 5_000 }), frpcReady: true },
      global: {
        plugins: [toolkit],
        mixins: [{ updated(this: { $: { type: { name?: string; __name?: string } } }) {
          updated.push(this.$.type.__name ?? this.$.type.name ?? '?')
        } }],
      },
    })
    await vi.advanceTimersByTimeAsync(1000)
    expect(w.find('.tunnel-card__runtime').text()).toBe('运行中 · 6秒')
    expect(updated).toEqual(['RunningTime'])
  })
})
