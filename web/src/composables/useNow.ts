// One clock for every running-time label. It wakes only when some label's text changes (each
// second during a tunnel's first minute, then once a minute), and not at all while the page is
// hidden (WebKitGTK reports the window in the tray as a hidden page), so the web process sleeps;
// shown again, the labels catch up at once. One timer, not one per card, whatever the count.

import { onScopeDispose, readonly, shallowRef, type Ref } from 'vue'

// Shared by every label for as long as the page lives; the timer runs only while one is used.
const now = shallowRef(Date.now())
/** Per label in use: how long after a given time its text next changes. */
const untilChanges = new Set<(at: number) => number>()
let timer: ReturnType<typeof setTimeout> | undefined

function tick(): void {
  now.value = Date.now()
  schedule()
}

function schedule(): void {
  clearTimeout(timer)
  timer = undefined
  if (untilChanges.size === 0 || document.visibilityState === 'hidden') return
  let wait = Infinity
  for (const until of untilChanges) wait = Math.min(wait, until(now.value))
  timer = setTimeout(tick, wait)
}

function followVisibility(): void {
  if (document.visibilityState === 'hidden') schedule()
  else tick()
}

/**
 * The current time in milliseconds for a label whose text next changes `untilChange(at)`
 * milliseconds after a time `at`; refreshed then, while the page is visible.
 */
export function useNow(untilChange: (at: number) => number): Readonly<Ref<number>> {
  if (untilChanges.size === 0) document.addEventListener('visibilitychange', followVisibility)
  untilChanges.add(untilChange)
  tick()
  onScopeDispose(() => {
    untilChanges.delete(untilChange)
    if (untilChanges.size === 0) document.removeEventListener('visibilitychange', followVisibility)
    schedule()
  })
  return readonly(now)
}
