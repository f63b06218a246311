// The tunnel page with many tunnels, in headless Chromium on the built front end: each native
// answer comes in a task of its own, as the shell's messages do. For each count: when the first
// card is painted, when the page has loaded the run state of every tunnel (the header's create
// button shows), how many cards are in the DOM, the JS heap, and the longest task. The cost per
// tunnel against the smallest count of the same run says whether the load grows linearly.
// Prints the figures; asserts nothing about time (run with "npm run bench:browser").
import { it } from 'vitest'
import { addTunnels, openApp, servedOnce } from '../e2e/harness'

const COUNTS = (process.env.VELTRUN_BENCH_TUNNELS ?? '300,2000').split(',').map(Number)

const served = servedOnce()

/** Page script: marks the frames that first show a card and the loaded page. */
function markStart(): void {
  // Times from the navigation's start, taken at the frame that first shows each state.
  const marks: Record<string, number> = {}
  ;(window as any).__MARKS__ = marks
  let longest = 0
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration)
  }).observe({ type: 'longtask', buffered: true })
  const watch = (now: number) => {
    if (marks.firstCard === undefined && document.querySelector('.tunnel-card')) marks.firstCard = now
    if (marks.loaded === undefined && document.querySelector('.tunnel-page__header .el-button--primary')) {
      marks.loaded = now
      marks.cardsInDom = document.querySelectorAll('.tunnel-card').length
      marks.heapMb = Math.round(((performance as any).memory?.usedJSHeapSize ?? 0) / 1e6)
      marks.longestTaskMs = Math.round(longest)
      return
    }
    requestAnimationFrame(watch)
  }
  requestAnimationFrame(watch)
}

it('tunnel page: many tunnels', async () => {
  const figures: Record<string, Record<string, number>> = {}
  for (const count of COUNTS) {
    const app = await openApp(served.browser, served.server.origin, { frpcPath: '/f', existingPaths: ['/f'], answerInTask: true })
    await app.context.addInitScript(addTunnels, { count, runningEvery: 10 })
    await app.context.addInitScript(markStart)
    const { page } = app
    await page.goto(`${served.server.origin}/tunnel`)
    await page.waitForFunction(() => (window as any).__MARKS__?.loaded !== undefined, null, { timeout: 3_600_000, polling: 500 })
    const marks = await page.evaluate(() => (window as any).__MARKS__)
    figures[count] = {
      firstCardMs: Math.round(marks.firstCard),
      loadedMs: Math.round(marks.loaded),
      cardsInDom: marks.cardsInDom,
      heapMb: marks.heapMb,
      longestTaskMs: marks.longestTaskMs,
    }
    await app.context.close()
  }
  const [base] = COUNTS
  const perTunnel = (count: number) => figures[count].loadedMs / count
  for (const count of COUNTS) figures[count].loadCostPerTunnelVsFirst = +(perTunnel(count) / perTunnel(base)).toFixed(2)
  console.log(JSON.stringify(figures, null, 2))
}, 3_600_000)
