// Renders only the part of a long, growing log that the pane shows, and keeps the pane's scroll
// position meaningful while blocks get measured. New entries are taken in at most once per
// animation frame, so 5,000 lines a second cost one render a frame, not one per line.

import { computed, nextTick, onBeforeUnmount, onMounted, shallowRef, toRaw, watch, type Ref } from 'vue'
import { EMPTY_WINDOW, LogBlockLayout, type LogWindow } from '../utils/logLayout'
import type { LogEntry } from '../types/records'

export const LOG_BLOCK_ROWS = 50
/**
 * The longest part of one line that the pane draws (some 50 wrapped rows); the log keeps the
 * whole line. Block heights are measured on what is drawn, so nothing walks the rest of it.
 */
export const LOG_LINE_SHOWN_CHARS = 5_000
/** One unwrapped line: font size 12px, line height 1.6. */
export const LOG_ROW_PX = 19.2
/** The pane's maximum height, used while it has not been laid out yet. */
const FALLBACK_VIEWPORT_PX = 400

export interface RenderedBlock {
  index: number
  /** Position of the block's first entry in the log. */
  start: number
  entries: LogEntry[]
}

export function useLogWindow(
  pane: Ref<HTMLElement | null>,
  source: () => LogEntry[],
  active: () => boolean,
) {
  const layout = new LogBlockLayout(LOG_BLOCK_ROWS, LOG_ROW_PX)
  const list = shallowRef<LogEntry[]>(toRaw(source()))
  /** Entries taken into the layout; lags the list by at most one frame. */
  const rows = shallowRef(0)
  const view = shallowRef<LogWindow>(EMPTY_WINDOW)
  let growFrame = 0
  let scrollFrame = 0
  let scrollRun = 0

  const blocks = computed<RenderedBlock[]>(() => {
    const entries = list.value
    const count = rows.value
    const { first, last } = view.value
    const out: RenderedBlock[] = []
    for (let b = first; b <= last; b++) {
      const start = b * LOG_BLOCK_ROWS
      const end = Math.min(start + LOG_BLOCK_ROWS, count)
      if (start >= end) break
      out.push({ index: b, start, entries: entries.slice(start, end) })
    }
    return out
  })

  // A computed flag, so that the render does not depend on the length itself (which changes
  // with every line) but only on whether there is any line at all.
  const isEmpty = computed(() => source().length === 0)

  const viewport = (el: HTMLElement) => el.clientHeight || FALLBACK_VIEWPORT_PX

  function takeNewRows(): boolean {
    const count = list.value.length
    if (count === rows.value) return false
    layout.setRows(count)
    rows.value = count
    return true
  }

  function respaced(w: LogWindow): LogWindow {
    if (w.last < w.first) return EMPTY_WINDOW
    const before = layout.offsetOf(w.first)
    return { first: w.first, last: w.last, before, after: layout.totalHeight() - layout.offsetOf(w.last + 1) }
  }

  /** Reads the rendered blocks' heights; false when nothing changed or the pane is hidden. */
  function measureRendered(el: HTMLElement): boolean {
    if (el.clientHeight === 0) return false
    let changed = false
    for (const node of el.querySelectorAll<HTMLElement>('[data-log-block]')) {
      const block = Number(node.dataset.logBlock)
      if (layout.measure(block, node.getBoundingClientRect().height)) changed = true
    }
    return changed
  }

  /**
   * Shows the end of the log and scrolls the pane to its full scroll height. Measured heights
   * can differ from the estimates: each pass renders the end, reads its heights and respaces,
   * until they hold or `passes` are spent. True when the last pass still changed them.
   */
  async function settleAtEnd(passes: number): Promise<boolean> {
    const run = ++scrollRun
    takeNewRows()
    const el = pane.value
    if (!el) {
      view.value = layout.windowAtEnd(FALLBACK_VIEWPORT_PX, FALLBACK_VIEWPORT_PX)
      return false
    }
    for (let pass = 0; pass < passes; pass++) {
      view.value = layout.windowAtEnd(viewport(el), viewport(el))
      await nextTick()
      if (run !== scrollRun) return false
      const changed = measureRendered(el)
      if (changed) {
        view.value = respaced(view.value)
        await nextTick()
        if (run !== scrollRun) return false
      }
      el.scrollTop = el.scrollHeight
      if (!changed) return false
    }
    return true
  }

  async function scrollToBottom(): Promise<void> {
    await settleAtEnd(3)
  }

  /** Follows the reader's scrolling: render what is in view, keep the row on top in place. */
  async function followScroll(): Promise<void> {
    scrollFrame = 0
    const el = pane.value
    if (!el || !active()) return
    const top = el.scrollTop
    const next = layout.windowAt(top, viewport(el), viewport(el))
    const shown = view.value
    if (next.first === shown.first && next.last === shown.last) return
    view.value = next
    await nextTick()
    // The block at the top of the pane stays where the reader sees it.
    const anchor = layout.blockAt(top)
    const anchorTop = layout.offsetOf(anchor)
    if (!measureRendered(el)) return
    const shift = layout.offsetOf(anchor) - anchorTop
    view.value = respaced(view.value)
    await nextTick()
    if (shift !== 0) el.scrollTop = el.scrollTop + shift
  }

  function onScroll(): void {
    if (scrollFrame === 0) scrollFrame = requestAnimationFrame(() => void followScroll())
  }

  /** The last pass at the end of a growing log left heights unsettled. */
  let unsettled = false

  function onGrow(): void {
    if (growFrame !== 0 || !active()) return
    growFrame = requestAnimationFrame(() => {
      growFrame = 0
      if (!active() || (!takeNewRows() && !unsettled)) return
      // One measuring pass a frame while lines stream in: each pass forces the pane's layout,
      // and what one leaves unsettled the next frame's pass finishes.
      void settleAtEnd(1).then((still) => {
        unsettled = still
        if (still) onGrow()
      })
    })
  }

  watch(() => source().length, onGrow)

  watch(
    () => toRaw(source()),
    (next) => {
      list.value = next
      layout.reset()
      rows.value = 0
      view.value = EMPTY_WINDOW
      if (active()) void nextTick(scrollToBottom)
    },
  )

  watch(active, (isActive) => {
    if (isActive) void nextTick(scrollToBottom)
  })

  onMounted(() => {
    if (active()) void nextTick(scrollToBottom)
  })

  onBeforeUnmount(() => {
    scrollRun++
    if (growFrame) cancelAnimationFrame(growFrame)
    if (scrollFrame) cancelAnimationFrame(scrollFrame)
  })

  return { blocks, view, isEmpty, scrollToBottom, onScroll }
}
