// The log dialog under load, in headless Chromium on the built front end: a tunnel whose log
// already holds 100,000 lines; 5,000 lines a second arrive for three seconds, first with the
// dialog closed (the store alone), then with it open. Then single huge lines (10 MB, 100 MB)
// arriving with the dialog open. Prints the figures; asserts nothing about time (run with
// "npm run bench:browser").
import { afterAll, beforeAll, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchChromium, openApp, serveDist, type StaticServer } from '../e2e/harness'
import type { FakeSeed } from '../support/fakeShell'
import { tunnel } from '../support/fixtures'

let server: StaticServer
let browser: Browser

/** One running tunnel "busy" with an empty log. */
const busy: FakeSeed = {
  tunnels: [tunnel({ id: 'busy', name: 'busy' })],
  processes: { busy: { status: 'running', logs: [] } },
  frpcPath: '/f',
  existingPaths: ['/f'],
}

beforeAll(async () => {
  server = await serveDist()
  browser = await launchChromium()
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
})

/** 50 lines every 10 ms for 3 s, each line its own event; frame and long-task figures. */
function stream(page: Page, from: number) {
  return page.evaluate(async (start) => {
    const shell = (window as any).__FAKE_SHELL__
    const frames: number[] = []
    let longTasks = 0
    let longTaskMs = 0
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        longTasks++
        longTaskMs += e.duration
      }
    })
    observer.observe({ type: 'longtask' })
    let last = performance.now()
    let running = true
    const onFrame = (now: number) => {
      frames.push(now - last)
      last = now
      if (running) requestAnimationFrame(onFrame)
    }
    requestAnimationFrame(onFrame)
    let n = start
    await new Promise<void>((done) => {
      const timer = setInterval(() => {
        for (let i = 0; i < 50; i++) shell.output('busy', [`[I] streamed line ${++n}`])
        if (n >= start + 15_000) {
          clearInterval(timer)
          done()
        }
      }, 10)
    })
    await new Promise((r) => setTimeout(r, 200))
    running = false
    observer.disconnect()
    const sorted = frames.slice(1).sort((a, b) => a - b)
    const pane = document.querySelector('.log-container')
    return {
      frames: sorted.length,
      meanFrameMs: +(sorted.reduce((a, b) => a + b, 0) / sorted.length).toFixed(1),
      p95FrameMs: +sorted[Math.floor(sorted.length * 0.95)].toFixed(1),
      maxFrameMs: +sorted.at(-1)!.toFixed(1),
      longTasks,
      longTaskMs: Math.round(longTaskMs),
      renderedLines: document.querySelectorAll('.log-line').length,
      distanceFromBottom: pane ? pane.scrollHeight - pane.scrollTop - pane.clientHeight : null,
    }
  }, from)
}

it('log dialog: 100,000 lines, then 5,000 lines/s', async () => {
  const app = await openApp(browser, server.origin, busy)
  // Filled inside the page before it loads: 100,000 lines of typical frpc output.
  await app.context.addInitScript(() => {
    const logs = (window as any).__FAKE_SHELL__.state.processes.busy.logs
    const t0 = Date.now() - 100_000_000
    for (let i = 0; i < 100_000; i++) {
      logs.push({
        timestamp: t0 + i * 1000,
        message: `[I] [proxy.go:${i % 997}] [busy] [ssh] get a user connection [127.0.0.1:${40000 + (i % 20000)}] #${i}`,
        level: 'info',
      })
    }
  })
  const { page } = app
  await page.goto(`${server.origin}/tunnel`)
  await page.locator('.tunnel-card').waitFor()

  const storeOnly = await stream(page, 0)

  const openMs = await page.evaluate(async () => {
    const t = performance.now()
    ;(Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === '日志') as HTMLElement).click()
    await new Promise<void>((done) => {
      const check = () => (document.body.textContent?.includes('streamed line 15000') ? done() : requestAnimationFrame(check))
      check()
    })
    return Math.round(performance.now() - t)
  })

  const dialogOpen = await stream(page, 15_000)
  const lines = await page.evaluate(() => (window as any).__FAKE_SHELL__.state.processes.busy.logs.length)
  const last = await page.locator('.log-line').last().locator('.log-msg').innerText()
  console.log(JSON.stringify({ lines, lastShown: last, openMs, storeOnly, dialogOpen }, null, 2))
  await app.context.close()
})

it('log dialog: one 10 MB line, then one 100 MB line', async () => {
  const app = await openApp(browser, server.origin, busy)
  const { page } = app
  await page.goto(`${server.origin}/tunnel`)
  await page.getByRole('button', { name: '日志' }).click()
  await page.locator('.log-container').waitFor()
  const figures: Record<string, { eventMs: number; shownMs: number }> = {}
  for (const mb of [10, 100]) {
    // The event: the fake shell copies its payload (as a real one parses it) and the store takes
    // the line in. Shown: from the event to the line drawn, then to the next frame.
    figures[`line${mb}Mb`] = await page.evaluate(async (size) => {
      const line = `[W] ${'abcdefghi '.repeat(size * 104_858)}`
      const before = document.querySelectorAll('.log-cut').length
      const t = performance.now()
      ;(window as any).__FAKE_SHELL__.output('busy', [line])
      const eventMs = Math.round(performance.now() - t)
      await new Promise<void>((done) => {
        const check = () =>
          document.querySelectorAll('.log-cut').length > before ? done() : requestAnimationFrame(check)
        check()
      })
      await new Promise((r) => requestAnimationFrame(r))
      return { eventMs, shownMs: Math.round(performance.now() - t) }
    }, mb)
  }
  console.log(JSON.stringify(figures, null, 2))
  await app.context.close()
})
