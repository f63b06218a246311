// Collects items as they come and hands them over together once a frame's time: a burst of
// events costs one update of what depends on them per frame, not one per event. A timer, not an
// animation frame: asking for a frame starts the display's refresh ticks in both processes for
// a while, even when nothing is drawn, and a quiet tunnel's single line (the log window closed)
// then cost some thirty context switches instead of two.

/** How long the first item waits for more: about one frame. */
export const FRAME_MS = 16

/** A function that queues one item; `take` receives every item queued since the last take. */
export function frameBatch<T>(take: (items: T[]) => void): (item: T) => void {
  let items: T[] = []
  let timer: ReturnType<typeof setTimeout> | undefined
  return (item) => {
    items.push(item)
    if (timer !== undefined) return
    timer = setTimeout(() => {
      timer = undefined
      const taken = items
      items = []
      take(taken)
    }, FRAME_MS)
  }
}
