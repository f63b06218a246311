// One clock for every running-time label. It wakes only when some label's text changes (each
// second during a tunnel's first minute, then once a minute), and not at all while the page is
// hidden (WebKitGTK reports the window in the tray as a hidden page), so the web process sleeps;
// shown again, the labels catch up at once. One timer, not one per card, whatever the count; and
// labels whose texts change within a second of each other change together, at the last of them,
// so tunnels started at different moments do not wake the page once each every second of their
// first minute. A text is then at most a second late, which a count of seconds does not show.

import { onScopeDispose, readonly, shallowRef, type Ref } from 'vue'

// Shared by every label for as long as the page lives; the timer runs only while one is used.
const now = shallowRef(Date.now())
/** Per label in use: how long after a given time its text next changes. */
const untilChanges = new Set<(at: number) => number>()
let timer: ReturnType<typeof setTimeout> | undefined
/** Changes this close after the first due are made with it. */
const GATHER_MS = 1000

function tick(): void {
  now.value = Date.now()
  schedule()
}

function schedule(): void {
  clearTimeout(timer)
  timer = undefined
  if (untilChanges.size === 0 || document.visibilityState === 'hidden') return
  const waits = Array.from(untilChanges, (until) => until(now.value))
  const first = Math.min(...waits)
  let wait = first
  for (const each of waits) if (each < first + GATHER_MS) wait = Math.max(wait, each)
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
