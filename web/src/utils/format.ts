// Dates and times as the zh-CN locale writes them, put together by hand: the locale's own
// formatter takes the engine's locale data in when the first one is made, which cost the start
// some 12 ms before the first card.

const twoDigits = (n: number) => (n < 10 ? `0${n}` : `${n}`)

/** Local calendar date, numeric, no leading zeros: 2025/3/7. */
export function formatDate(ms: number): string {
  const date = new Date(ms)
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`
}

/** Local time on a 24-hour clock, two digits each: 09:05:07. */
export function formatTime(ms: number): string {
  const date = new Date(ms)
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`
}

/** Elapsed running time: "42秒", "5分钟", "2小时3分". */
export function formatElapsed(elapsedMs: number): string {
  const s = Math.max(0, Math.floor(elapsedMs / 1000))
  if (s < 60) return `${s}秒`
  if (s < 3600) return `${Math.floor(s / 60)}分钟`
  return `${Math.floor(s / 3600)}小时${Math.floor((s % 3600) / 60)}分`
}

/**
 * How long after `elapsedMs` formatElapsed next reads differently: the next second below a
 * minute, the next minute from then on.
 */
export function untilElapsedChanges(elapsedMs: number): number {
  // A start a little ahead of the clock reads "0秒" until a second past it.
  if (elapsedMs < 0) return 1000 - elapsedMs
  const step = elapsedMs < 60_000 ? 1000 : 60_000
  return step - (elapsedMs % step)
}

