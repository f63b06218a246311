// Collects items as they come and hands them over together once per animation frame: a burst
// of events costs one update of what depends on them per frame, not one per event.

/** A function that queues one item; `take` receives every item queued since the last frame. */
export function frameBatch<T>(take: (items: T[]) => void): (item: T) => void {
  let items: T[] = []
  let frame = 0
  return (item) => {
    items.push(item)
    if (frame !== 0) return
    frame = requestAnimationFrame(() => {
      frame = 0
      const taken = items
      items = []
      take(taken)
    })
  }
}
