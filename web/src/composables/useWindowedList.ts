// Renders only the items of a long list that its scrolling ancestor shows, and a margin on each
// side, standing in for the others by padding of their measured (or estimated) height: with
// thousands of tunnels the page holds a screenful of cards, not thousands. Heights are kept by
// key, so a list that gains or loses an item keeps what was measured. The item holding the
// focus stays rendered while it is near, so that Tab walks on from it and a dialog it opened
// can give the focus back; the margin holds the next item Tab moves to, which the browser then
// scrolls into view.

import { computed, onBeforeUnmount, shallowRef, toRaw, watch, type Ref } from 'vue'

export interface ListWindow {
  /** First and last rendered item; last < first when nothing is rendered. */
  first: number
  last: number
  /** Heights of the space above the first and below the last rendered item. */
  before: number
  after: number
}

export interface WindowOptions {
  /** Height of an item never measured, until some have been. */
  estimate: number
  /** Space between two items (the list's gap). */
  gap: number
  /** Height rendered beyond the visible part on each side. */
  overscan: number
  /** How many items away a focused item is still kept rendered. */
  keepFocusedWithin: number
}

const EMPTY: ListWindow = { first: 0, last: -1, before: 0, after: 0 }

/** The items of `heights` that cover [top - overscan, top + viewport + overscan]. */
export function windowOf(heights: readonly number[], gap: number, top: number, viewport: number, overscan: number): ListWindow {
  const count = heights.length
  if (count === 0) return EMPTY
  const from = Math.max(0, top - overscan)
  const to = top + viewport + overscan
  let y = 0
  let first = -1
  let last = count - 1
  let before = 0
  for (let i = 0; i < count; i++) {
    const bottom = y + heights[i]
    if (first < 0 && bottom > from) {
      first = i
      before = y
    }
    if (first >= 0 && bottom >= to) {
      last = i
      break
    }
    y = bottom + gap
  }
  if (first < 0) {
    // Scrolled past the end (the list got shorter under the offset): the last item.
    first = last = count - 1
    before = y - gap - heights[first]
  }
  return { first, last, before, after: spanOf(heights, gap, last + 1, count) }
}

/** The height of items [from, to) with the gaps before each of them. */
function spanOf(heights: readonly number[], gap: number, from: number, to: number): number {
  let h = 0
  for (let i = from; i < to; i++) h += gap + heights[i]
  return h
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) return node
  }
  return null
}

export function useWindowedList<T>(
  list: Ref<HTMLElement | null>,
  items: () => T[],
  keyOf: (item: T) => string,
  options: WindowOptions,
) {
  const window_ = shallowRef<ListWindow>(EMPTY)
  const measured = new Map<string, number>()
  let measuredSum = 0
  const keyOfElement = new WeakMap<Element, string>()
  let focusedKey: string | null = null
  let scroller: HTMLElement | null = null
  let frame = 0

  const shown = computed(() => items().slice(window_.value.first, window_.value.last + 1))
  const padding = computed(() => ({ paddingTop: `${window_.value.before}px`, paddingBottom: `${window_.value.after}px` }))

  const estimate = () => (measured.size > 0 ? measuredSum / measured.size : options.estimate)

  function heights(all: readonly T[]): number[] {
    const guess = estimate()
    return all.map((item) => measured.get(keyOf(item)) ?? guess)
  }

  /** The list's scrolled-past part and the visible height, in the list's own coordinates. */
  function view(el: HTMLElement): { top: number; viewport: number } {
    if (!scroller) return { top: 0, viewport: globalThis.innerHeight || options.estimate }
    const top = scroller.getBoundingClientRect().top - el.getBoundingClientRect().top
    return { top, viewport: scroller.clientHeight || globalThis.innerHeight }
  }

  function update(): void {
    const el = list.value
    const all = toRaw(items())
    const sizes = el ? heights(all) : []
    // Until the list is in the page its place in the view is not known, and a window guessed
    // without it would be rendered and then redone: nothing is rendered until the list's mount
    // works the window out.
    let next = EMPTY
    if (el) {
      const { top, viewport } = view(el)
      next = windowOf(sizes, options.gap, top, viewport, options.overscan)
    }
    if (focusedKey !== null && next.last >= next.first) {
      const focused = all.findIndex((item) => keyOf(item) === focusedKey)
      if (focused >= 0 && focused < next.first && next.first - focused <= options.keepFocusedWithin) {
        next = { ...next, first: focused, before: next.before - spanOf(sizes, options.gap, focused, next.first) }
      } else if (focused > next.last && focused - next.last <= options.keepFocusedWithin) {
        next = { ...next, last: focused, after: next.after - spanOf(sizes, options.gap, next.last + 1, focused + 1) }
      }
    }
    const now = window_.value
    if (next.first !== now.first || next.last !== now.last || next.before !== now.before || next.after !== now.after) {
      window_.value = next
    }
  }

  function updateSoon(): void {
    if (frame !== 0) return
    frame = requestAnimationFrame(() => {
      frame = 0
      update()
    })
  }

  // Heights as drawn. One above the visible part that changes moves the content under the
  // reader, so the scroll offset takes the change with it.
  function onResize(entries: ResizeObserverEntry[]): void {
    let above = 0
    let changed = false
    const viewTop = scroller?.getBoundingClientRect().top ?? 0
    for (const entry of entries) {
      if (entry.target === scroller) {
        changed = true
        continue
      }
      const key = keyOfElement.get(entry.target)
      const height = entry.target.getBoundingClientRect().height
      if (key === undefined || !(height > 0)) continue
      const old = measured.get(key)
      if (old === height) continue
      measured.set(key, height)
      measuredSum += height - (old ?? 0)
      changed = true
      if (entry.target.getBoundingClientRect().bottom <= viewTop) above += height - (old ?? estimate())
    }
    if (above !== 0 && scroller) scroller.scrollTop += above
    if (changed) update()
  }
  // Made on the first rendered list, not at set-up: a page rendered ahead of time has no DOM.
  let resized: ResizeObserver | null = null
  const observer = () => (resized ??= new ResizeObserver(onResize))

  /** Measures the items rendered now, and stops measuring the ones no longer rendered. */
  const observed = new Set<Element>()
  function followRendered(): void {
    const el = list.value
    const children = el ? Array.from(el.children) : []
    const rendered = shown.value
    for (const child of observed) {
      if (children.includes(child)) continue
      observer().unobserve(child)
      observed.delete(child)
    }
    children.forEach((child, i) => {
      if (i >= rendered.length || observed.has(child)) return
      keyOfElement.set(child, keyOf(rendered[i]))
      observed.add(child)
      observer().observe(child)
    })
  }

  function onFocusIn(event: FocusEvent): void {
    const el = list.value
    const card = el && Array.from(el.children).find((child) => child.contains(event.target as Node))
    focusedKey = card ? (keyOfElement.get(card) ?? null) : null
  }

  function onFocusOut(event: FocusEvent): void {
    if (!list.value?.contains(event.relatedTarget as Node | null)) focusedKey = null
  }

  watch(
    list,
    (el, old) => {
      old?.removeEventListener('focusin', onFocusIn)
      old?.removeEventListener('focusout', onFocusOut)
      scroller?.removeEventListener('scroll', updateSoon)
      if (scroller) observer().unobserve(scroller)
      scroller = el ? scrollingAncestor(el) : null
      if (el) {
        el.addEventListener('focusin', onFocusIn)
        el.addEventListener('focusout', onFocusOut)
      }
      if (scroller) {
        scroller.addEventListener('scroll', updateSoon, { passive: true })
        observer().observe(scroller)
      }
      update()
      followRendered()
    },
    { flush: 'post' },
  )
  // A tunnel added or removed: the window is worked out again before the list renders.
  watch(() => [items(), items().length], update, { immediate: true })
  watch(shown, followRendered, { flush: 'post' })

  onBeforeUnmount(() => {
    cancelAnimationFrame(frame)
    resized?.disconnect()
    scroller?.removeEventListener('scroll', updateSoon)
  })

  return { shown, padding }
}
