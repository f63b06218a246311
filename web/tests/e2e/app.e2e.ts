import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import {
  addTunnels,
  DEFAULT_WINDOW,
  DIST,
  SMALLEST_WINDOW,
  launchChromium,
  openApp,
  screenshot,
  serveDist,
  type AppPage,
  type StaticServer,
  type WindowSize,
} from './harness'
import type { FakeSeed, FakeShell } from '../support/fakeShell'
import { client, proxy, tunnel } from '../support/fixtures'

// The log pane's max-height in TunnelLog.vue.
const LOG_PANE_HEIGHT_PX = 400

const home = tunnel({
  id: 'home',
  name: '家里的 NAS',
  apiClientId: 12,
  proxies: [
    { name: 'ssh', type: 'tcp', localIp: '127.0.0.1', localPort: 22, remotePort: 6000 },
    { name: 'web', type: 'http', localIp: '192.168.1.10', localPort: 8080, remotePort: 0 },
  ],
  rawIni:
    '[common]\nserver_addr = hk.frp.example\nserver_port = 7000\nlogin_fail_exit = false\nuser = abcdefghijkl\n\n[ssh]\ntype = tcp\nlocal_ip = 127.0.0.1\nlocal_port = 22\nremote_port = 6000',
})
const office = tunnel({
  id: 'office',
  name: '办公室',
  source: 'manual',
  token: null,
  apiClientId: null,
  serverAddr: 'sg.frp.example',
  proxies: [{ name: 'rdp', type: 'tcp', localIp: '10.0.0.5', localPort: 3389, remotePort: 13389 }],
})
const startLog = ['[I] [service.go:301] login to server success, get run id [7f3a]', '[I] [proxy_manager.go:150] [ssh] proxy added']

const seed: FakeSeed = {
  tunnels: [home, office],
  processes: {
    home: {
      status: 'running',
      logs: startLog.map((message, i) => ({ timestamp: Date.now() - 65_000 + i * 1000, message, level: 'info' })),
    },
  },
  settings: { frpcPath: '/opt/frpc/frpc', minimizeToTray: true, frpToken: 'my-token' },
  frpcPath: '/opt/frpc/frpc',
  existingPaths: ['/opt/frpc/frpc'],
  bundledPath: null,
  clients: [
    client({ expireTime: new Date(2026, 5, 30).getTime() }),
    client({
      id: 12,
      status: 0,
      server: { ...client().server, id: 4, name: '新加坡节点', domain: 'sg.frp.example' },
      proxies: [proxy({ id: 201, name: 'game', type: 'udp', port: 27015 }), proxy({ id: 202, status: 0 })],
    }),
  ],
  startOutput: ['[I] [service.go:301] login to server success'],
}

let server: StaticServer
let browser: Browser
let app: AppPage | undefined

beforeAll(async () => {
  server = await serveDist()
  browser = await launchChromium()
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
})

afterEach(async () => {
  const errors = app?.errors ?? []
  await app?.context.close()
  app = undefined
  expect(errors).toEqual([])
})

async function open(path: string, over: Partial<FakeSeed> = {}, size?: WindowSize): Promise<Page> {
  app = await openApp(browser, server.origin, { ...seed, ...over }, size)
  await app.page.goto(server.origin + path)
  await running(app.page)
  return app.page
}

/**
 * Whether the app has taken the page over: the prerendered frame is there before, but does
 * nothing until then. The framework marks its mount point once it is mounted.
 */
const running = (page: Page) => page.waitForFunction(() => '__vue_app__' in document.getElementById('app')!)

/**
 * The page opened with its entry script held back, so that what the build rendered can be seen
 * before the script runs; `release` lets the script through. `beforePage` runs in the page before
 * its own scripts.
 */
async function openHeld(path: string, over: Partial<FakeSeed> = {}, beforePage?: () => void) {
  app = await openApp(browser, server.origin, { ...seed, ...over })
  // Run after the shell is installed, before the page's own scripts.
  if (beforePage) await app.context.addInitScript(beforePage)
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  await app.page.route(/\/assets\/index-[\w-]{8}\.js$/, async (route) => {
    await held
    await route.fallback()
  })
  await app.page.goto(server.origin + path, { waitUntil: 'commit' })
  await app.page.locator('#app .app-layout').waitFor()
  return { page: app.page, release }
}

const fake = <T>(page: Page, fn: (shell: FakeShell, arg: any) => T, arg?: unknown) =>
  page.evaluate(
    ([source, a]) => new Function('shell', 'arg', `return (${source})(shell, arg)`)((window as any).__FAKE_SHELL__, a),
    [fn.toString(), arg] as const,
  )

const activeItem = (page: Page) => page.locator('.el-menu-item.is-active').allInnerTexts()
const title = (page: Page) => page.locator('.app-header__title').innerText()
const cardOf = (page: Page, name: string) => page.locator('.tunnel-card', { has: page.getByText(name, { exact: true }) })

describe('the built asset set', () => {
  it('has the host page and one script each for the entry, bridge, two stores, three pages and two dialogs', () => {
    const scripts = readdirSync(join(DIST, 'assets')).filter((f) => f.endsWith('.js'))
    const roles = scripts.map((f) => f.replace(/-[\w-]{8}\.js$/, '')).sort()
    // Besides them: the toast and message box, the widgets that several chunks share, a shared helper.
    const shared = (role: string) => role === 'toolkit' || role === 'format'
    expect(roles.filter((r) => !shared(r))).toEqual([
      'ApiClients',
      'Settings',
      'Tunnel',
      'TunnelIni',
      'TunnelLog',
      'api',
      'frpcApi',
      'index',
      'toolkitServices',
      'tunnel',
    ])
    const html = readFileSync(join(DIST, 'index.html'), 'utf8')
    expect(html).toMatch(/<html lang="zh-CN">/)
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>/)
    // Before it, the script that asks for the tunnel list as the page is parsed; on that page alone.
    expect(html).toMatch(/<script>window\.__VELTRUN_EARLY_LIST__=[^<]+<\/script>\s*<script type="module"/)
    for (const page of ['settings.html', 'api-clients.html']) expect(readFileSync(join(DIST, page), 'utf8')).not.toMatch(/EARLY_LIST/)
    // The entry's style sheet is inline, before the body that the build rendered.
    expect(html).not.toMatch(/<link rel="stylesheet"/)
    expect(html).toMatch(/<style>[^<]+<\/style><style>[^<]+<\/style>\s*<\/head>/)
    expect(html).toMatch(/<div id="app" data-prerendered="\/tunnel"><div class="app-layout"/)
    // Nor is it in the set any more: no chunk asks for an inline sheet.
    expect(readdirSync(join(DIST, 'assets')).filter((f) => /^index-.*\.css$/.test(f))).toEqual([])
  })

  it('carries the styles of the widgets in use and none of the others, the entry those of the frame alone', () => {
    const sheets = readdirSync(join(DIST, 'assets')).filter((f) => f.endsWith('.css'))
    const text = (file: string) => readFileSync(join(DIST, 'assets', file), 'utf8')
    // The host page's inline sheets: the entry's, then the start view's.
    const inline = [...readFileSync(join(DIST, 'index.html'), 'utf8').matchAll(/<style>([^<]+)<\/style>/g)].map((m) => m[1])
    expect(inline).toHaveLength(2)
    const css = [...inline, ...sheets.map(text)].join('\n')
    const entry = inline[0]
    const styled = (sheet: string) => (widget: string) => sheet.includes(`.${widget}{`)
    const used = ['el-button', 'el-dialog', 'el-message', 'el-message-box', 'el-menu', 'el-input', 'el-switch']
    const unused = ['el-table', 'el-select-dropdown', 'el-date-editor', 'el-tree', 'el-upload', 'el-notification', 'el-loading-mask']
    expect(used.filter((w) => !styled(css)(w))).toEqual([])
    expect(unused.filter(styled(css))).toEqual([])
    expect(['el-menu', 'el-menu-item', 'el-icon'].filter((w) => !styled(entry)(w))).toEqual([])
    expect(used.filter((w) => w !== 'el-menu').filter(styled(entry))).toEqual([])
  })
})

// The host page as the build rendered it: the frame and the start view, painted before the
// entry script has run, and taken over by it as they are.
describe('the first frame', () => {
  const boxes = (page: Page) =>
    page.evaluate(() =>
      ['.sidebar', '.sidebar__logo', '.el-menu-item', '.app-header__title', '.app-layout__content', '.tunnel-page'].flatMap((selector) =>
        [...document.querySelectorAll(selector)].map((el) => {
          const { x, y, width, height } = el.getBoundingClientRect()
          return { selector, x, y, width, height }
        }),
      ),
    )

  it('shows the frame and the start view, styled, before the script and with nothing it does not know yet', async () => {
    const { page, release } = await openHeld('/', { tunnels: [], processes: {}, frpcPath: '', existingPaths: [] })
    expect(await page.locator('.el-menu-item').allInnerTexts()).toEqual(['隧道管理', '云端配置', '设置'])
    expect(await activeItem(page)).toEqual(['隧道管理'])
    expect(await title(page)).toBe('隧道管理')
    const text = await page.locator('#app').innerText()
    expect(['frpc 未配置', '暂无隧道配置', '从云端创建隧道'].filter((t) => text.includes(t))).toEqual([])
    const look = (selector: string, names: string[]) =>
      page.locator(selector).first().evaluate((el, n) => n.map((name) => getComputedStyle(el).getPropertyValue(name)), names)
    expect(await look('.sidebar', ['background-color', 'width'])).toEqual(['rgb(29, 30, 31)', '180px'])
    expect(await look('.el-menu-item', ['height'])).toEqual(['56px'])
    expect(await look('.app-layout__content', ['background-color'])).toEqual(['rgb(245, 247, 250)'])
    await screenshot(page, 'first-frame.png')
    release()
    await running(page)
  })

  // The window reloads the page where it was when its web process ended.
  it.each([
    ['/settings', '设置', '设置', '.settings-page'],
    ['/api-clients', '云端配置', 'Veltrun', '.api-clients-page'],
  ])('reloaded on %s, shows where it is and nothing of a view before the script draws that view', async (path, item, heading, view) => {
    const { page, release } = await openHeld(path)
    expect(await activeItem(page)).toEqual([item])
    expect(await title(page)).toBe(heading)
    expect(await page.locator('.app-layout__content').evaluate((el) => el.children.length)).toBe(0)
    release()
    await running(page)
    await page.locator(view).waitFor()
    expect(await page.locator('.tunnel-page').count()).toBe(0)
    expect(await activeItem(page)).toEqual([item])
  })

  it('is taken over as it is: every element kept, none added, nothing moved, no mismatch', async () => {
    // The bridge's first answers wait as well (the page asks for the list as it is parsed), so
    // that the page compared is the one hydration leaves, before the view shows what they say.
    const { page, release } = await openHeld('/', {}, () => {
      const shell = (window as any).__FAKE_SHELL__
      for (const cmd of ['config_list', 'frpc_check_binary']) shell.override(cmd, () => new Promise(() => {}))
    })
    const before = await boxes(page)
    const count = await page.evaluate(() => {
      const prerendered = [...document.querySelectorAll('#app *')]
      ;(window as any).__prerendered = prerendered
      return prerendered.length
    })
    release()
    await running(page)
    const kept = await page.evaluate(() => {
      const now = new Set(document.querySelectorAll('#app *'))
      const prerendered: Element[] = (window as any).__prerendered
      return { kept: prerendered.filter((el) => now.has(el)).length, now: now.size }
    })
    expect(kept).toEqual({ kept: count, now: count })
    expect(await boxes(page)).toEqual(before)
    expect(count).toBeGreaterThan(30)
  })
})

describe('front end in Chromium', () => {
  it('starts at "/" on the tunnel view and fetches no other page', async () => {
    const page = await open('/')
    await page.locator('.tunnel-card').first().waitFor()
    expect(new URL(page.url()).pathname).toBe('/tunnel')
    expect(await activeItem(page)).toEqual(['隧道管理'])
    expect(await title(page)).toBe('隧道管理')
    await expect.poll(() => cardOf(page, '家里的 NAS').locator('.tunnel-card__runtime').innerText()).toMatch(/^运行中 · 1分钟$/)
    const pages = app!.requests.filter((p) => /\/assets\/(Tunnel|ApiClients|Settings)-/.test(p))
    // The page's style sheet is inline in the host page, so its script is all there is to fetch.
    expect(pages.map((p) => p.replace(/-[\w-]{8}\.(js|css)$/, '.$1'))).toEqual(['/assets/Tunnel.js'])
    // Its sheets and the entry's are inline: the start fetches no style sheet.
    expect(app!.requests.filter((p) => p.endsWith('.css'))).toEqual([])
    // The list asked for as the page started is the one the view shows: asked for once.
    expect(await fake(page, (shell) => shell.calls.filter((c) => c.cmd === 'config_list').length)).toBe(1)
    await screenshot(page, 'tunnel.png')
  })

  it('at start never shows what is not true: no warning, no empty panel, no wrong status, no jump, no zoom', async () => {
    // Every frame of the first two seconds, with answers slow enough to span several frames.
    app = await openApp(browser, server.origin, { ...seed, latencyMs: 30 })
    await app.context.addInitScript(() => {
      const frames: unknown[] = []
      let zoomed = false
      ;(window as any).__START__ = { frames, zoomed: () => zoomed }
      new MutationObserver(() => {
        zoomed ||= document.querySelector('[class*="zoom-in"]') !== null
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })
      const t0 = performance.now()
      const record = (now: number) => {
        const cards = [...document.querySelectorAll('.tunnel-card')]
        frames.push({
          warning: document.querySelector('.tunnel-page__header .el-alert') !== null,
          empty: document.querySelector('.tunnel-page__empty') !== null,
          firstCardTop: cards[0]?.getBoundingClientRect().top ?? null,
          labels: cards.map((c) => `${c.querySelector('.tunnel-card__name')!.textContent}: ${c.querySelector('.status-badge')!.textContent!.trim()}`),
        })
        if (now - t0 < 2_000) requestAnimationFrame(record)
      }
      requestAnimationFrame(record)
    })
    const page = app.page
    await page.goto(server.origin + '/')
    await page.waitForFunction(() => (window as any).__START__.frames.length > 0 && performance.now() > 2_100)
    const { frames, zoomed } = await page.evaluate(() => {
      const start = (window as any).__START__
      return { frames: start.frames, zoomed: start.zoomed() }
    })
    type Frame = { warning: boolean; empty: boolean; firstCardTop: number | null; labels: string[] }
    const seen = frames as Frame[]
    expect(seen.filter((f) => f.warning || f.empty)).toEqual([])
    const possible = new Set(['家里的 NAS: 运行中', '办公室: 已停止', '家里的 NAS: ', '办公室: '])
    expect(seen.flatMap((f) => f.labels).filter((l) => !possible.has(l))).toEqual([])
    expect(seen.at(-1)!.labels).toEqual(['家里的 NAS: 运行中', '办公室: 已停止'])
    expect(new Set(seen.map((f) => f.firstCardTop).filter((top) => top !== null)).size).toBe(1)
    expect(zoomed).toBe(false)
    await page.locator('.tunnel-page__header .el-button--primary').waitFor()
  })

  it('with nothing set up shows the frpc warning above the empty panel', async () => {
    const page = await open('/', { tunnels: [], processes: {}, frpcPath: '', existingPaths: [] })
    await page.locator('.tunnel-page__empty').waitFor()
    expect(await page.locator('.tunnel-page__header .el-alert').innerText()).toBe('frpc 未配置，请先到「设置」中下载或配置 frpc')
    expect(await page.locator('.tunnel-page__empty .el-empty__description').innerText()).toBe('暂无隧道配置')
    const header = await page.locator('.tunnel-page__header').boundingBox()
    const alert = await page.locator('.tunnel-page__header .el-alert').boundingBox()
    expect(alert!.width).toBeCloseTo(header!.width, 0)
    await screenshot(page, 'tunnel-empty.png')
  })

  it('moves between the three views with highlight and title in step', async () => {
    const page = await open('/tunnel')
    await page.locator('.el-menu-item', { hasText: '云端配置' }).click()
    await page.locator('.client-card').first().waitFor()
    expect(new URL(page.url()).pathname).toBe('/api-clients')
    expect(await activeItem(page)).toEqual(['云端配置'])
    expect(await title(page)).toBe('Veltrun')
    await screenshot(page, 'api-clients.png')

    await page.locator('.el-menu-item', { hasText: '设置' }).click()
    await page.locator('.settings-page').waitFor()
    await expect.poll(() => page.locator('.settings-page .el-tag').innerText()).toBe('frpc 已配置')
    expect(await title(page)).toBe('设置')
    expect(await activeItem(page)).toEqual(['设置'])
    await screenshot(page, 'settings.png')

    await page.goBack()
    await page.locator('.api-clients-page').waitFor()
    expect(await activeItem(page)).toEqual(['云端配置'])
    await page.goBack()
    await page.locator('.tunnel-page').waitFor()
    expect(await title(page)).toBe('隧道管理')
  })

  it('answers a reload on a route with the host page and opens that view', async () => {
    const page = await open('/settings')
    await page.locator('.settings-page').waitFor()
    expect(await title(page)).toBe('设置')
  })

  it('fetches each dialog and the toast the first time it is shown', async () => {
    const page = await open('/tunnel')
    const card = cardOf(page, '办公室')
    await card.waitFor()
    const fetched = () => app!.requests.map((p) => p.match(/\/assets\/(TunnelLog|TunnelIni|toolkitServices)-[\w-]{8}\.js$/)?.[1]).filter(Boolean)
    expect(fetched()).toEqual([])
    await card.getByRole('button', { name: 'INI' }).click()
    await page.locator('.ini-content').waitFor()
    expect(fetched()).toEqual(['TunnelIni'])
    await page.keyboard.press('Escape')
    await card.getByRole('button', { name: '启动' }).click()
    await page.locator('.el-message--success', { hasText: '隧道 "办公室" 启动中...' }).waitFor()
    await card.getByRole('button', { name: '日志' }).click()
    await page.locator('.log-container').waitFor()
    expect(fetched()).toEqual(['TunnelIni', 'toolkitServices', 'TunnelLog'])
  })

  it('starts and stops a tunnel from its card', async () => {
    const page = await open('/tunnel')
    const card = cardOf(page, '办公室')
    await card.getByRole('button', { name: '启动' }).click()
    await expect.poll(() => card.locator('.status-badge').innerText()).toBe('运行中')
    await expect.poll(() => card.getAttribute('class')).toContain('is-running')
    await page.locator('.el-message--success', { hasText: '隧道 "办公室" 启动中...' }).waitFor()
    expect(await card.getByRole('button', { name: '删除' }).isDisabled()).toBe(true)
    await screenshot(page, 'tunnel-running.png')

    await card.getByRole('button', { name: '停止' }).click()
    await expect.poll(() => card.locator('.status-badge').innerText()).toBe('已停止')
    await page.locator('.el-message--success', { hasText: '隧道 "办公室" 已停止' }).waitFor()
    const starts = await fake(page, (shell) => shell.calls.filter((c) => c.cmd === 'frpc_start').map((c) => c.args.id))
    expect(starts).toEqual(['office'])
  })

  it('deletes a tunnel after the zh-CN confirm box', async () => {
    const page = await open('/tunnel')
    await cardOf(page, '办公室').getByRole('button', { name: '删除' }).click()
    const box = page.locator('.el-message-box')
    await box.waitFor()
    expect(await box.locator('.el-message-box__title').innerText()).toBe('确认删除')
    expect(await box.locator('.el-message-box__message').innerText()).toBe('确定删除隧道 "办公室" 吗？')
    expect(await box.locator('.el-message-box__btns button').allInnerTexts()).toEqual(['取消', '确定'])
    await box.getByRole('button', { name: '确定' }).click()
    await page.locator('.el-message--success', { hasText: '已删除' }).waitFor()
    await cardOf(page, '办公室').waitFor({ state: 'detached' })
    expect(await fake(page, (shell) => shell.state.tunnels.map((t) => t.id))).toEqual(['home'])
  })

  it('fills the log dialog with 10,000 lines, rendering a window of them, and stays at the bottom', async () => {
    const page = await open('/tunnel')
    await cardOf(page, '家里的 NAS').getByRole('button', { name: '日志' }).click()
    const pane = page.locator('.log-container')
    await pane.waitFor()
    // 10,000 lines arriving in 100 event bursts across frames.
    await fake(
      page,
      (shell) =>
        new Promise<void>((done) => {
          let sent = 0
          const burst = () => {
            const lines = Array.from({ length: 100 }, (_, i) => `[I] [proxy.go:${sent + i}] line ${sent + i + 1} of 10000`)
            shell.output('home', lines)
            sent += 100
            if (sent < 10_000) requestAnimationFrame(burst)
            else done()
          }
          burst()
        }),
    )
    await pane.getByText('line 10000 of 10000', { exact: false }).waitFor()
    const atBottom = () => pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)
    await expect.poll(atBottom).toBeLessThanOrEqual(1)
    expect(await pane.locator('.log-line').count()).toBeLessThan(500)
    await screenshot(page, 'tunnel-log.png')

    // Scrolled to the top, the first line shows; the next line brings the pane back down.
    await pane.evaluate((el) => (el.scrollTop = 0))
    await pane.getByText(startLog[0]).waitFor()
    await fake(page, (shell) => shell.output('home', ['one more line']))
    await pane.getByText('one more line').waitFor()
    await expect.poll(atBottom).toBeLessThanOrEqual(1)
    const total = await fake(page, (shell) => shell.state.processes.home.logs.length)
    expect(total).toBe(2 + 10_000 + 1)
  })

  it('shows a 10 MB log line cut with a mark, and the page stays usable', async () => {
    const page = await open('/tunnel')
    const card = cardOf(page, '家里的 NAS')
    await card.getByRole('button', { name: '日志' }).click()
    const pane = page.locator('.log-container')
    await pane.waitFor()
    await fake(page, (shell) => shell.output('home', [`[W] ${'abcdefghi '.repeat(1_048_576)}`, 'after the long line']))
    await pane.getByText('after the long line').waitFor()
    const long = pane.locator('.log-line', { hasText: '[W] abcdefghi' })
    expect(await long.locator('.log-cut').innerText()).toBe('…（已截断，共 10,485,764 字符）')
    expect((await long.locator('.log-msg').innerText()).length).toBeLessThan(10_000)
    expect(await fake(page, (shell) => shell.state.processes.home.logs.at(-2)!.message.length)).toBe(10_485_764)
    await screenshot(page, 'tunnel-log-long-line.png')

    // The page still answers: the dialog closes and the tunnel stops.
    await page.locator('.el-dialog__headerbtn').click()
    await card.getByRole('button', { name: '停止' }).click()
    await expect.poll(() => card.locator('.status-badge').innerText()).toBe('已停止')
  })

  it('creates a tunnel from a cloud client through the dialog', async () => {
    const page = await open('/api-clients')
    const card = page.locator('.client-card', { hasText: 'ID: 11' })
    await card.getByRole('button', { name: '创建隧道' }).click()
    const dialog = page.locator('.el-dialog', { hasText: '创建隧道' })
    await dialog.waitFor()
    await dialog.getByPlaceholder('为该隧道命名').fill('香港 SSH')
    await dialog.locator('.proxy-mapping-row').first().locator('.el-input-number input').fill('22')
    await dialog.locator('.el-dialog__title').click() // leaves the number field, which takes the value
    await expect.poll(() => dialog.locator('.skip-hint').count()).toBe(1)
    await screenshot(page, 'api-clients-dialog.png')
    await dialog.getByRole('button', { name: '创建' }).click()
    await page.locator('.el-message--success', { hasText: '隧道 "香港 SSH" 已创建' }).waitFor()
    await dialog.waitFor({ state: 'hidden' })
    await card.getByRole('button', { name: '编辑映射' }).waitFor()

    const made = await fake(page, (shell) => shell.state.tunnels.at(-1))
    expect(made).toMatchObject({ name: '香港 SSH', apiClientId: 11, source: 'api' })
    expect(made!.rawIni.split('\n')).toHaveLength(11)

    await page.locator('.el-menu-item', { hasText: '隧道管理' }).click()
    await cardOf(page, '香港 SSH').waitFor()
    expect(await cardOf(page, '香港 SSH').locator('.proxy-tag').innerText()).toBe('TCP 127.0.0.1:22 → :6000')
  })

  it('hands the settings links to the shell and stays on the page', async () => {
    const page = await open('/settings')
    await page.getByText('GitHub Releases').click()
    await expect
      .poll(() => fake(page, (shell) => shell.calls.filter((c) => c.cmd === 'plugin:shell|open').map((c) => c.args.path)))
      .toEqual(['https://github.com/fatedier/frp/releases'])
    expect(new URL(page.url()).pathname).toBe('/settings')
  })
})

// 500 tunnels of the same look (none running): the page holds only the cards around the visible
// part.
describe('many tunnels', () => {
  async function openMany(count: number): Promise<Page> {
    app = await openApp(browser, server.origin, { frpcPath: '/f', existingPaths: ['/f'] })
    await app.context.addInitScript(addTunnels, { count, runningEvery: 0 })
    await app.page.goto(`${server.origin}/tunnel`)
    await app.page.locator('.tunnel-page__header .el-button--primary').waitFor()
    return app.page
  }
  const content = (page: Page) => page.locator('.app-layout__content')
  const rendered = (page: Page) => page.locator('.tunnel-card__name').allInnerTexts()
  /** The name on the card under the point `dy` pixels below the top of the content area. */
  const nameAt = (page: Page, dy: number) =>
    content(page).evaluate((el, below) => {
      const box = el.getBoundingClientRect()
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + below)
      return hit?.closest('.tunnel-card')?.querySelector('.tunnel-card__name')?.textContent ?? null
    }, dy)
  const scrollTo = (page: Page, top: number) =>
    content(page).evaluate(
      (el, y) =>
        new Promise<void>((done) => {
          el.scrollTop = y
          requestAnimationFrame(() => requestAnimationFrame(() => done()))
        }),
      top,
    )

  it('renders a window of consecutive cards, the right ones wherever it is scrolled', async () => {
    // A count of cards, not a time: the view holds about six and the overscan a few more on
    // each side, while the whole list would put all 500 in the page.
    const aWindowOfCards = 20
    const page = await openMany(500)
    const first = await rendered(page)
    expect(first.length).toBeLessThan(aWindowOfCards)
    expect(first).toEqual(first.map((_, i) => `隧道 ${i}`))
    expect(await nameAt(page, 80)).toBe('隧道 0')

    // Cards of one look: card k stands k strides below the first one.
    const { listTop, stride } = await page.evaluate(() => {
      const [a, b] = [...document.querySelectorAll('.tunnel-card')].map((c) => c.getBoundingClientRect().top)
      const area = document.querySelector('.app-layout__content')!
      return { listTop: a - area.getBoundingClientRect().top + area.scrollTop, stride: b - a }
    })
    for (const k of [250, 37, 450, 0]) {
      await scrollTo(page, listTop + k * stride)
      expect(await nameAt(page, 5)).toBe(`隧道 ${k}`)
      const names = await rendered(page)
      expect(names.length).toBeLessThan(aWindowOfCards)
      const start = Number(names[0].split(' ')[1])
      expect(names).toEqual(names.map((_, i) => `隧道 ${start + i}`))
    }
    await scrollTo(page, 1e9)
    expect(await nameAt(page, (await content(page).evaluate((el) => el.clientHeight)) - 40)).toBe('隧道 499')
    await screenshot(page, 'tunnel-many-end.png')
  })

  it('with cards of different heights, the rendered ones cover the view at every step down and back', async () => {
    app = await openApp(browser, server.origin, { frpcPath: '/f', existingPaths: ['/f'] })
    // Every third card runs (a line more); every seventh has a name that wraps.
    await app.context.addInitScript(addTunnels, { count: 300, runningEvery: 3 })
    await app.context.addInitScript(() => {
      for (const [i, t] of (window as any).__FAKE_SHELL__.state.tunnels.entries()) if (i % 7 === 0) t.name += ' 上海办公室到香港数据中心的远程桌面与文件同步专用隧道线路备份'.repeat(2)
    })
    const page = app.page
    await page.goto(`${server.origin}/tunnel`)
    await page.locator('.tunnel-page__header .el-button--primary').waitFor()
    const covered = () =>
      page.evaluate(() => {
        const area = document.querySelector('.app-layout__content')!
        const view = area.getBoundingClientRect()
        const cards = [...document.querySelectorAll('.tunnel-card')].map((c) => c.getBoundingClientRect())
        const list = document.querySelector('.tunnel-page__list')!.getBoundingClientRect()
        const from = Math.max(view.top, list.top)
        const to = Math.min(view.bottom, list.bottom)
        return cards[0].top <= from + 1 && cards.at(-1)!.bottom >= to - 1
      })
    const steps: boolean[] = []
    const height = await content(page).evaluate((el) => el.scrollHeight)
    for (let y = 0; y < height; y += 1500) {
      await scrollTo(page, y)
      steps.push(await covered())
    }
    for (let y = height; y >= 0; y -= 2300) {
      await scrollTo(page, y)
      steps.push(await covered())
    }
    await scrollTo(page, 0)
    steps.push(await covered())
    expect(steps.filter((ok) => !ok)).toEqual([])
    expect(await nameAt(page, 80)).toMatch(/^隧道 0 /)
  })

  it('Tab walks on past the first screen, the focused card in view; its buttons act on their tunnel', async () => {
    const page = await openMany(500)
    await cardOf(page, '隧道 1').getByRole('button', { name: '启动' }).focus()
    // Four buttons a card: 启动, 日志, INI, 删除.
    for (let i = 0; i < 4 * 30; i++) await page.keyboard.press('Tab')
    const focused = () =>
      page.evaluate(() => {
        const card = document.activeElement?.closest('.tunnel-card')
        const box = card?.getBoundingClientRect()
        const area = document.querySelector('.app-layout__content')!.getBoundingClientRect()
        return {
          card: card?.querySelector('.tunnel-card__name')?.textContent,
          button: document.activeElement?.textContent?.trim(),
          inView: !!box && box.top >= area.top - 1 && box.bottom <= area.bottom + 1,
        }
      })
    expect(await focused()).toEqual({ card: '隧道 31', button: '启动', inView: true })
    for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+Tab')
    expect(await focused()).toEqual({ card: '隧道 30', button: '启动', inView: true })
    await page.keyboard.press('Enter')
    await expect.poll(() => cardOf(page, '隧道 30').locator('.status-badge').innerText()).toBe('运行中')
    await cardOf(page, '隧道 31').getByRole('button', { name: '启动' }).click()
    await expect.poll(() => cardOf(page, '隧道 31').locator('.status-badge').innerText()).toBe('运行中')
    const calls = await fake(page, (shell) => shell.calls.filter((c) => /^frpc_st(art|op)$/.test(c.cmd)).map((c) => `${c.cmd} ${c.args.id}`))
    expect(calls).toEqual(['frpc_start tunnel-30', 'frpc_start tunnel-31'])
  })

  it('a card deleted in the middle of the list goes, the next one taking its place', async () => {
    const page = await openMany(500)
    await scrollTo(page, 200 * 136)
    const victim = (await nameAt(page, 5))!
    const next = `隧道 ${Number(victim.split(' ')[1]) + 1}`
    await cardOf(page, victim).getByRole('button', { name: '删除' }).click()
    await page.locator('.el-message-box').getByRole('button', { name: '确定' }).click()
    await cardOf(page, victim).waitFor({ state: 'detached' })
    await expect.poll(() => nameAt(page, 5)).toBe(next)
  })
})

// The tunnel and cloud views at the size the window opens with and at the smallest it can be made.
describe.each([
  { window: SMALLEST_WINDOW, roomForFullLogPane: false },
  { window: DEFAULT_WINDOW, roomForFullLogPane: true },
])('in a window of $window.width x $window.height', ({ window: size, roomForFullLogPane }) => {
  const shot = (name: string) => `${name}-${size.width}x${size.height}.png`

  it('keeps the log dialog inside the window with the newest line in view', async () => {
    const page = await open('/tunnel', {}, size)
    await cardOf(page, '家里的 NAS').getByRole('button', { name: '日志' }).click()
    const dialog = page.locator('.el-dialog', { hasText: '运行日志' })
    const pane = dialog.locator('.log-container')
    await pane.waitFor()
    await fake(page, (shell) => shell.output('home', Array.from({ length: 100 }, (_, i) => `line ${i + 1} of 100`)))
    await pane.getByText('line 100 of 100').waitFor()
    await expect.poll(() => pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(1)
    // Every transition over (one that a newer one cancelled rejects, and is over too).
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))))

    const box = await dialog.boundingBox()
    const paneBox = await pane.boundingBox()
    const newest = await pane.getByText('line 100 of 100').boundingBox()
    expect(box!.y + box!.height).toBeLessThanOrEqual(size.height)
    expect(newest!.y + newest!.height).toBeLessThanOrEqual(Math.min(paneBox!.y + paneBox!.height, size.height))
    // Heights in CSS pixels: the pane keeps its full height where it fits and gives up only
    // what is missing where it does not.
    if (roomForFullLogPane) expect(paneBox!.height).toBe(LOG_PANE_HEIGHT_PX)
    else expect(paneBox!.height).toBeLessThan(LOG_PANE_HEIGHT_PX)
    await screenshot(page, shot('tunnel-log'))
  })

  it('keeps the ini dialog inside the window, its last line within reach', async () => {
    const lines = Array.from({ length: 40 }, (_, i) => `local_port = ${8000 + i}`)
    const long = tunnel({ id: 'long-ini', name: '长配置', rawIni: ['[common]', ...lines].join('\n') })
    const page = await open('/tunnel', { tunnels: [home, office, long] }, size)
    await cardOf(page, '长配置').getByRole('button', { name: 'INI' }).click()
    const dialog = page.locator('.el-dialog', { hasText: 'frpc.ini — 长配置' })
    const text = dialog.locator('.ini-content')
    await text.waitFor()
    // Every transition over (one that a newer one cancelled rejects, and is over too).
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))))
    const box = await dialog.boundingBox()
    expect(box!.y + box!.height).toBeLessThanOrEqual(size.height)
    await text.evaluate((el) => el.scrollTo(0, el.scrollHeight))
    const last = await text.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)
    expect(last).toBeLessThanOrEqual(1)
    await screenshot(page, shot('tunnel-ini'))
  })

  it('wraps a long tunnel name and never its status badge', async () => {
    // 38 characters, a cloud tunnel's (with the "云端" tag beside the badge).
    const long = tunnel({ id: 'long', name: '上海办公室到香港数据中心的远程桌面与文件同步专用隧道线路备份一二三四五六七八', apiClientId: null })
    const page = await open('/tunnel', { tunnels: [home, office, long] }, size)
    const measure = (name: string) =>
      cardOf(page, name).evaluate((card) => {
        const height = (part: string) => card.querySelector(part)!.getBoundingClientRect().height
        const actions = card.querySelector('.tunnel-card__actions')!.getBoundingClientRect()
        return {
          badge: height('.status-badge'),
          name: height('.tunnel-card__name'),
          actionsInside: actions.right <= card.getBoundingClientRect().right,
        }
      })
    const [longCard, shortCard] = [await measure(long.name), await measure('办公室')]
    // The name is long enough to need more than one line here, or the case proves nothing.
    expect(longCard.name).toBeGreaterThan(shortCard.name)
    expect({ badge: longCard.badge, actionsInside: longCard.actionsInside }).toEqual({ badge: shortCard.badge, actionsInside: true })
    expect(await cardOf(page, long.name).locator('.status-badge').innerText()).toBe('已停止')
    await screenshot(page, shot('tunnel-long-name'))
  })

  it("spaces the cloud page's button icons from their labels as the tunnel page does", async () => {
    // From each button's icon to the first drawn character of its label, by label.
    const iconGaps = (page: Page, scope: string) =>
      page.locator(`${scope} .el-button`).evaluateAll((buttons) =>
        Object.fromEntries(
          buttons.map((button) => {
            const icon = [...button.querySelectorAll('.el-icon:not(.is-loading)')].at(-1)!
            const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT, {
              acceptNode: (node) => (node.textContent!.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
            })
            const label = walker.nextNode()!
            const range = document.createRange()
            range.selectNodeContents(label)
            const glyphs = [...range.getClientRects()].find((rect) => rect.width > 0)!
            return [label.textContent!.trim(), glyphs.left - icon.getBoundingClientRect().right]
          }),
        ),
      )
    const page = await open('/tunnel', {}, size)
    await page.locator('.tunnel-card').first().waitFor()
    const onTunnelPage = await iconGaps(page, '.tunnel-page')
    const [normal, small] = [onTunnelPage['从云端创建隧道'], onTunnelPage['日志']]
    expect(small).toBeGreaterThan(0)

    await page.locator('.el-menu-item', { hasText: '云端配置' }).click()
    await page.locator('.client-card').first().waitFor()
    expect(await iconGaps(page, '.api-clients-page')).toEqual({
      刷新: normal,
      创建隧道: small,
      编辑映射: small,
      查看隧道: small,
    })
    await screenshot(page, shot('api-clients'))
  })
})

// The toolkit's widgets and services keep the toolkit's own look: a few telling properties of each,
// as the whole toolkit's style sheet draws them. A part whose styles are not loaded shows the
// browser's defaults instead.
interface Scene {
  name: string
  path: string
  seed?: Partial<FakeSeed>
  /** Brings up what the scene shows once the view is there. */
  reach?: (page: Page) => Promise<void>
  looks: Record<string, Record<string, string>>
}

const scenes: Scene[] = [
  {
    name: 'frame and tunnel cards',
    path: '/tunnel',
    looks: {
      '.el-menu-item': { height: '56px', 'padding-left': '20px' },
      '.sidebar__logo .el-icon': { width: '24px', height: '24px' },
      '.el-card': { 'border-top-left-radius': '4px', 'background-color': 'rgb(255, 255, 255)' },
      '.el-button--primary': { height: '32px', 'background-color': 'rgb(64, 158, 255)', 'border-top-left-radius': '4px' },
      '.source-tag': { height: '20px', 'background-color': 'rgb(244, 244, 245)' },
    },
  },
  {
    name: 'empty tunnel view with the frpc warning',
    path: '/tunnel',
    seed: { tunnels: [], processes: {}, frpcPath: '', existingPaths: [] },
    looks: {
      '.el-alert': { 'background-color': 'rgb(253, 246, 236)', 'padding-top': '8px' },
      '.el-empty': { 'padding-top': '40px' },
    },
  },
  {
    name: 'dialog',
    path: '/tunnel',
    reach: (page) => cardOf(page, '办公室').getByRole('button', { name: 'INI' }).click(),
    looks: {
      '.el-overlay': { position: 'fixed', 'background-color': 'rgba(0, 0, 0, 0.5)' },
      '.el-dialog': { width: '650px', 'padding-top': '16px', 'border-top-left-radius': '4px' },
    },
  },
  {
    name: 'confirm box',
    path: '/tunnel',
    reach: (page) => cardOf(page, '办公室').getByRole('button', { name: '删除' }).click(),
    looks: {
      '.el-message-box': { width: '420px', 'padding-top': '12px', 'border-top-left-radius': '4px' },
      '.el-message-box__status': { color: 'rgb(230, 162, 60)' },
    },
  },
  {
    name: 'toast message',
    path: '/tunnel',
    reach: (page) => cardOf(page, '办公室').getByRole('button', { name: '启动' }).click(),
    looks: { '.el-message--success': { position: 'fixed', 'background-color': 'rgb(240, 249, 235)' } },
  },
  {
    name: 'form with inputs, link and switch',
    path: '/settings',
    looks: {
      '.el-form-item__label': { height: '32px', color: 'rgb(96, 98, 102)' },
      '.el-input__wrapper': { 'box-shadow': 'rgb(220, 223, 230) 0px 0px 0px 1px inset' },
      '.el-link': { color: 'rgb(64, 158, 255)' },
      '.el-switch__core': { width: '40px', height: '20px' },
    },
  },
  {
    name: 'divider and number input',
    path: '/api-clients',
    reach: (page) => page.locator('.client-card', { hasText: 'ID: 11' }).getByRole('button', { name: '创建隧道' }).click(),
    looks: {
      '.el-divider': { 'border-top-color': 'rgb(220, 223, 230)', 'margin-top': '24px' },
      '.el-input-number__decrease': { position: 'absolute', 'background-color': 'rgb(245, 247, 250)' },
    },
  },
]

describe("the toolkit's own looks", () => {
  it.each(scenes)('$name', async ({ name, path, seed: over, reach, looks }) => {
    const page = await open(path, over)
    await reach?.(page)
    const seen: Record<string, Record<string, string>> = {}
    for (const [part, style] of Object.entries(looks)) {
      seen[part] = await page
        .locator(part)
        .filter({ visible: true })
        .first()
        .evaluate((el, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(el).getPropertyValue(n)])), Object.keys(style))
    }
    expect(seen).toEqual(looks)
    await screenshot(page, `looks-${name.replace(/\W+/g, '-')}.png`)
  })
})
