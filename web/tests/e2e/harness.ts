// What the browser tests stand on: the built front end served locally the way the shell serves
// its asset set (a path without a file gets the host page), the system's headless Chromium, and
// the fake shell injected before any page script.

import { createServer, type Server } from 'node:http'
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll } from 'vitest'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import { installFakeShell, type FakeSeed } from '../support/fakeShell'

export const DIST = fileURLToPath(new URL('../../../dist-web/', import.meta.url))
export const SHOTS = fileURLToPath(new URL('../../../tests/output/web/', import.meta.url))
export const CHROMIUM = '/usr/bin/chromium'

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
}

function fileFor(urlPath: string): string | null {
  let path = decodeURIComponent(urlPath.split('?')[0])
  if (path.endsWith('/')) path = path.slice(0, -1)
  if (path.startsWith('/')) path = path.slice(1)
  if (path === '') path = 'index.html'
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
    const full = resolve(DIST, normalize(candidate))
    if (!full.startsWith(DIST.replace(/[\\/]$/, '') + sep)) continue
    if (existsSync(full) && statSync(full).isFile()) return full
  }
  return null
}

export interface StaticServer {
  origin: string
  close(): Promise<void>
}

export async function serveDist(): Promise<StaticServer> {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error(`no built front end in ${DIST}: run "npm run build" first`)
  }
  const server: Server = createServer((req, res) => {
    const file = fileFor(req.url ?? '/')
    if (!file) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready))
  const address = server.address()
  if (address === null || typeof address === 'string') throw new Error('server has no port')
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections()
        server.close(() => done())
      }),
  }
}

export function launchChromium(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: apt-get install chromium`)
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30_000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

/** The built front end served and Chromium launched once for the tests of a file. */
export function servedOnce(): { server: StaticServer; browser: Browser } {
  const served = {} as { server: StaticServer; browser: Browser }
  beforeAll(async () => {
    served.server = await serveDist()
    served.browser = await launchChromium()
  })
  afterAll(async () => {
    await served.browser?.close()
    await served.server?.close()
  })
  return served
}

export interface AppPage {
  context: BrowserContext
  page: Page
  /** Console errors and uncaught page errors seen so far. */
  errors: string[]
  /** Paths of the assets the page requested, in order. */
  requests: string[]
}

export interface WindowSize {
  width: number
  height: number
}

/** The main window as it opens; it can be made no smaller than `SMALLEST_WINDOW`. */
export const DEFAULT_WINDOW: WindowSize = { width: 960, height: 640 }
export const SMALLEST_WINDOW: WindowSize = { width: 800, height: 500 }

/** A fresh context at the window's size with the fake shell in place; only our server is reachable. */
export async function openApp(
  browser: Browser,
  origin: string,
  seed: FakeSeed,
  viewport: WindowSize = DEFAULT_WINDOW,
): Promise<AppPage> {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' })
  const errors: string[] = []
  const requests: string[] = []
  await context.route('**/*', (route) => {
    const url = route.request().url()
    if (url.startsWith(origin)) {
      const path = new URL(url).pathname
      requests.push(path)
      // The shell answers it with the host page, which no script or style sheet expects.
      if (path.startsWith('/assets/') && !existsSync(join(DIST, path))) errors.push(`request for a file the build lacks: ${path}`)
      return route.continue()
    }
    errors.push(`request outside the app: ${url}`)
    return route.abort()
  })
  await context.addInitScript({ content: `(${installFakeShell.toString()})(window, ${JSON.stringify(seed)});` })
  const page = await context.newPage()
  page.setDefaultTimeout(10_000)
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text())
  })
  page.on('pageerror', (err) => errors.push(String(err)))
  return { context, page, errors, requests }
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(SHOTS, { recursive: true })
  const path = join(SHOTS, name)
  // Finished, not mid-way: the toolkit animates tags and dialogs in.
  await page.screenshot({ path, animations: 'disabled' })
  return path
}

/**
 * Page script (after the fake shell's): `count` stored tunnels "隧道 0"… with ids "tunnel-0"…,
 * each with two proxies; every `runningEvery`th (none for 0) found running with 20 lines of
 * output, which gives its card a running-time line.
 */
export function addTunnels({ count, runningEvery }: { count: number; runningEvery: number }): void {
  const shell = (window as any).__FAKE_SHELL__
  const t0 = Date.now() - 3_600_000
  for (let i = 0; i < count; i++) {
    const id = `tunnel-${i}`
    shell.state.tunnels.push({
      id,
      name: `隧道 ${i}`,
      source: i % 2 ? 'api' : 'manual',
      serverAddr: 'hk.frp.example',
      serverPort: 7000,
      token: 'abcdefghijkl',
      proxies: [
        { name: 'ssh', type: 'tcp', localIp: '127.0.0.1', localPort: 22, remotePort: 6000 + (i % 1000) },
        { name: 'web', type: 'http', localIp: '127.0.0.1', localPort: 8080, remotePort: 0 },
      ],
      rawIni: `[common]\nserver_addr = hk.frp.example\nserver_port = 7000\n\n[ssh]\ntype = tcp\nlocal_port = 22`,
      apiClientId: i,
      createdAt: t0,
    })
    if (runningEvery > 0 && i % runningEvery === 0) {
      const logs = Array.from({ length: 20 }, (_, j) => ({ timestamp: t0 + j * 1000, message: `[I] line ${j}`, level: 'info' }))
      shell.state.processes[id] = { status: 'running', logs }
    }
  }
}

