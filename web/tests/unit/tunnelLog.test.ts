import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, ref, shallowReactive, shallowRef } from 'vue'
import TunnelLog from '../../src/components/TunnelLog.vue'
import type { LogEntry } from '../../src/types/records'
import { logs } from '../support/fixtures'
import { settle as settleFrames } from '../support/mount'
import { toolkit } from '../../src/toolkit'

const settle = () => settleFrames(3)

function pane() {
  return document.querySelector<HTMLElement>('.log-container')!
}

/** happy-dom lays nothing out: give the pane a scroll height to scroll to. */
function fakeScrollHeight(el: HTMLElement, height = 12_345) {
  Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => height })
}

/**
 * Mounts the dialog inside a host that hands it the list. (Given as a mount property the list
 * would be walked whole by the test utilities, which costs seconds at 100,000 entries.)
 */
async function open(initial: LogEntry[], initiallyVisible = true) {
  const visible = ref(initiallyVisible)
  const list = shallowRef(initial)
  const closed: boolean[] = []
  const Host = defineComponent({
    setup: () => () =>
      h(TunnelLog, {
        visible: visible.value,
        logs: list.value,
        name: '家里的 NAS',
        'onUpdate:visible': (value: boolean) => closed.push(value),
      }),
  })
  mount(Host, {
    attachTo: document.body,
    // The real transition, so that the dialog reports its close after leaving.
    global: { plugins: [toolkit], stubs: { transition: false } },
  })
  await settle()
  return { visible, list, closed }
}

const messages = () => Array.from(document.querySelectorAll('.log-line .log-msg')).map((e) => e.textContent)

afterEach(() => {
  document.body.innerHTML = ''
})

describe('TunnelLog', () => {
  it('is titled, shows the name and an empty note for an empty log', async () => {
    await open([])
    expect(document.querySelector('.el-dialog__title')?.textContent).toBe('运行日志')
    expect(document.querySelector('.log-header')?.textContent).toContain('家里的 NAS')
    expect(document.querySelector('.log-header button')?.textContent?.trim()).toBe('滚动到底部')
    expect(document.querySelector('.log-empty')?.textContent).toBe('暂无日志')
  })

  it('renders each entry with its zh-CN time, its message and its level class', async () => {
    const at = new Date(2025, 2, 7, 9, 5, 7).getTime()
    await open([
      { timestamp: at, message: 'start proxy success', level: 'info' },
      { timestamp: at, message: 'login failed', level: 'error' },
      { timestamp: at, message: 'retry', level: 'warn' },
    ])
    const lines = Array.from(document.querySelectorAll('.log-line'))
    expect(lines.map((l) => l.className)).toEqual(['log-line log-line--info', 'log-line log-line--error', 'log-line log-line--warn'])
    expect(lines.map((l) => l.querySelector('.log-time')?.textContent)).toEqual(['09:05:07', '09:05:07', '09:05:07'])
    expect(messages()).toEqual(['start proxy success', 'login failed', 'retry'])
    expect(document.querySelector('.log-empty')).toBeNull()
  })

  it('emits update:visible false when closed by its own control', async () => {
    const { closed } = await open([])
    document.querySelector<HTMLElement>('.el-dialog__headerbtn')!.click()
    await vi.waitFor(() => expect(closed).toEqual([false]))
  })

  it('follows new entries to the bottom, also after the reader scrolled up', async () => {
    const list = shallowReactive(logs(5))
    await open(list)
    fakeScrollHeight(pane())
    pane().scrollTop = 0
    list.push(...logs(1, 5))
    await settle()
    expect(messages().at(-1)).toBe('line 5')
    expect(pane().scrollTop).toBe(12_345)
  })

  it('scrolls to the bottom when it opens and when asked to', async () => {
    const { visible } = await open(logs(30))
    fakeScrollHeight(pane())
    visible.value = false
    await settle()
    pane().scrollTop = 0
    visible.value = true
    await settle()
    expect(pane().scrollTop).toBe(12_345)
    pane().scrollTop = 10
    document.querySelector<HTMLElement>('.log-header button')!.click()
    await settle()
    expect(pane().scrollTop).toBe(12_345)
  })

  it('renders only a window of a 100,000-line log: the end when open, the start after scrolling up', async () => {
    const list = shallowReactive(logs(100_000))
    await open(list)
    const shown = messages()
    expect(shown.length).toBeGreaterThan(0)
    expect(shown.length).toBeLessThanOrEqual(200)
    expect(shown.at(-1)).toBe('line 99999')
    // Spacers stand in for everything else, so the pane scrolls over the whole log.
    const spacers = Array.from(document.querySelectorAll<HTMLElement>('.log-spacer'))
    expect(spacers.map((s) => parseFloat(s.style.height))[0]).toBeGreaterThan(1_000_000)

    pane().scrollTop = 0
    pane().dispatchEvent(new Event('scroll'))
    await settle()
    expect(messages()[0]).toBe('line 0')
    expect(messages().length).toBeLessThanOrEqual(200)
  })

  it('keeps every entry in order while lines stream in', async () => {
    const list = shallowReactive<LogEntry[]>([])
    await open(list)
    for (let batch = 0; batch < 5; batch++) {
      for (let i = 0; i < 7; i++) list.push(...logs(1, batch * 7 + i))
      await settle()
    }
    expect(messages()).toEqual(logs(35).map((l) => l.message))
  })

  it('shows another list when given one', async () => {
    const { list } = await open(logs(3))
    list.value = logs(2, 100)
    await settle()
    expect(messages()).toEqual(['line 100', 'line 101'])
  })
})
