// One clock for every running-time label: a tick a second while some label shows and the page
// is visible. Hidden (WebKitGTK reports the window in the tray as a hidden page), nothing ticks
// and the web process sleeps; shown again, the labels catch up at once. One clock, not one per
// card, so that a second costs one timer and one update of each label, whatever the count.

import { onScopeDispose, readonly, shallowRef, type Ref } from 'vue'

const TICK_MS = 1000

// Shared by every label for as long as the page lives; the timer runs only while one is used.
const now = shallowRef(Date.now())
let users = 0
let timer: ReturnType<typeof setInterval> | undefined

function tick(): void {
  now.value = Date.now()
}

function followVisibility(): void {
  const wanted = users > 0 && document.visibilityState !== 'hidden'
  if (wanted && timer === undefined) {
    tick()
    timer = setInterval(tick, TICK_MS)
  } else if (!wanted && timer !== undefined) {
    clearInterval(timer)
    timer = undefined
  }
}

/** The current time in milliseconds, refreshed every second while the page is visible. */
export function useNow(): Readonly<Ref<number>> {
  if (users++ === 0) document.addEventListener('visibilitychange', followVisibility)
  followVisibility()
  onScopeDispose(() => {
    if (--users === 0) document.removeEventListener('visibilitychange', followVisibility)
    followVisibility()
  })
  return readonly(now)
}
