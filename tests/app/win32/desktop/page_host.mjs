// The page host: stands where the WebView2 runtime would, so the real veltrun.exe under wine64
// renders its front end in Chromium. The stand-in DLL talks to us over one loopback TCP
// connection (channel.md); the test drives us and reads our events over standard input/output.
//
//   node page_host.mjs [--chromium PATH] [--trace]

import net from 'node:net'
import readline from 'node:readline'
import { accessSync, constants } from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../../../../web/package.json', import.meta.url))
const { chromium } = require('playwright-core')

// Names a page's own code would never use; the binding is removed from window before the page runs.
const BINDING = '__veltrun_standin__'
const DELIVER = '__veltrun_standin_post__'
const OBJECT_GROUP = 'veltrun-execute'

let chromiumPath = null
let tracing = false
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i]
  if (arg === '--trace') tracing = true
  else if (arg === '--chromium' && i + 1 < process.argv.length) chromiumPath = process.argv[++i]
  else {
    process.stderr.write('usage: node page_host.mjs [--chromium PATH] [--trace]\n')
    process.exit(2)
  }
}

// JSON.stringify leaves U+2028/U+2029 raw, and some line readers split on them.
const jsonLine = (value) =>
  JSON.stringify(value, bufferAsBase64).replace(/[\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16)}`) + '\n'
function bufferAsBase64(key, value) {
  const raw = this[key]
  return Buffer.isBuffer(raw) ? raw.toString('base64') : value
}
const out = (value) => process.stdout.write(jsonLine(value))
const emit = (event, fields = {}) => out({ event, ...fields })
const trace = (...parts) => tracing && process.stderr.write(`page_host: ${parts.join(' ')}\n`)
const firstLine = (error) => String(error?.message ?? error).split('\n')[0]
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref())

process.stdout.on('error', () => {})
process.on('uncaughtException', (e) => emit('hostError', { text: String(e?.stack ?? e) }))
process.on('unhandledRejection', (e) => emit('hostError', { text: String(e?.stack ?? e) }))

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', name)
    try {
      accessSync(candidate, constants.X_OK)
      return candidate
    } catch {}
  }
  return null
}

// Runs in every frame of every document before the page's own scripts, with the stand-in's
// scripts after it. Only the top document gets chrome.webview, as WebView2 gives it.
function webviewScript({ binding, deliver }) {
  const send = window[binding]
  delete window[binding]
  if (window !== window.top || typeof send !== 'function') return
  const stringify = JSON.stringify
  // The binding answers with a promise that rejects once the host has let go of the page.
  const call = (...args) => void send(...args).catch(() => {})
  call('loading', location.href)
  const events = new EventTarget()
  const webview = {
    postMessage(value) {
      call('message', stringify(value) ?? 'null', location.href)
    },
    addEventListener(...args) {
      events.addEventListener(...args)
    },
    removeEventListener(...args) {
      events.removeEventListener(...args)
    },
  }
  if (!window.chrome) window.chrome = {}
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true })
  Object.defineProperty(window, deliver, {
    value: (data) => events.dispatchEvent(new MessageEvent('message', { data })),
  })
  window.close = () => call('windowClose')
  window.open = (url) => {
    call('newWindow', url === undefined || url === '' ? 'about:blank' : new URL(String(url), location.href).href)
    return null
  }
}

// ExecuteScript answers what JSON.stringify makes of the value in the page; CDP's own by-value
// form differs for Dates, toJSON and functions, so the stringify runs in the page.
async function evaluateAsJson(cdp, expression) {
  try {
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression,
      returnByValue: false,
      awaitPromise: false,
      objectGroup: OBJECT_GROUP,
    })
    if (exceptionDetails) return 'null'
    if (result.objectId) {
      const json = await cdp.send('Runtime.callFunctionOn', {
        objectId: result.objectId,
        functionDeclaration: "function () { 'use strict'; return JSON.stringify(this) }",
        returnByValue: true,
      })
      return !json.exceptionDetails && typeof json.result.value === 'string' ? json.result.value : 'null'
    }
    if ('unserializableValue' in result) return result.unserializableValue === '-0' ? '0' : 'null'
    return JSON.stringify(result.value) ?? 'null'
  } finally {
    cdp.send('Runtime.releaseObjectGroup', { objectGroup: OBJECT_GROUP }).catch(() => {})
  }
}

function headersObject(pairs) {
  const headers = {}
  const names = {}
  for (const [name, value] of pairs) {
    const key = name.toLowerCase()
    if (!(key in names)) {
      names[key] = name
      headers[name] = String(value)
    } else {
      // Playwright takes several Set-Cookie lines as one value split on newlines.
      headers[names[key]] += (key === 'set-cookie' ? '\n' : ', ') + value
    }
  }
  return headers
}

let browserReady = null // the running browser, or its launch; null once it has gone away
let shuttingDown = false
let current = null // the session the test's requests go to: the latest connection
const sessions = new Set()

class Session {
  constructor(socket) {
    this.socket = socket
    this.pid = null
    this.page = null
    this.context = null
    this.cdp = null
    this.crashed = false
    this.lost = false // the page went away with the browser
    this.viewport = null // the size the stand-in last asked for, for a page that replaces a crashed one
    this.held = new Map() // rid -> { route, and what the reply event tells of the request }
    this.nextRid = 1
    this.work = Promise.resolve() // page work, in the order the stand-in sent it
    this.settings = {}
    this.visible = null
    this.ended = false
    socket.setNoDelay(true)
    socket.on('error', (e) => trace('channel error:', e.message))
    socket.on('close', () => this.end())
    // readline passes the socket's errors on (a program killed outright resets the
    // connection): without a listener of its own each would be an uncaught exception.
    readline
      .createInterface({ input: socket, crlfDelay: Infinity })
      .on('line', (text) => this.receive(text))
      .on('error', (e) => trace('channel error:', e.message))
  }

  send(message) {
    if (this.ended || this.socket.destroyed) return
    const text = jsonLine(message)
    trace('->', text.trimEnd())
    this.socket.write(text)
  }

  receive(text) {
    if (!text.trim()) return
    trace('<-', text)
    let message
    try {
      message = JSON.parse(text)
    } catch (e) {
      return emit('hostError', { text: `bad channel line: ${e.message}` })
    }
    switch (message.op) {
      // Not queued behind page work: a held request may be what that work is waiting on.
      case 'reply':
        return this.reply(message)
      case 'hello':
        this.pid = message.pid
        return emit('connected', { pid: message.pid })
      case 'visible':
        this.visible = message.value
        return emit('visible', { value: message.value })
      case 'report':
        return this.report(message)
    }
    this.work = this.work
      .then(() => this.pageWork(message))
      .catch((e) => emit('hostError', { text: `${message.op}: ${e?.stack ?? e}` }))
  }

  report({ kind, name, value }) {
    if (kind === 'setting') {
      this.settings[name] = value
      emit('setting', { name, value })
    } else if (kind === 'notEmulated' || kind === 'wrongThread') emit(kind, { name })
    else emit('hostError', { text: `unknown report kind ${kind}` })
  }

  async pageWork(message) {
    const { page } = this
    switch (message.op) {
      case 'open':
        return this.open(message)
      case 'close':
        await this.closePage()
        return emit('closed')
      case 'addScript':
        // On the context, so that a page replacing a crashed one runs them too.
        if (this.context) await this.context.addInitScript(message.source)
        else if (!this.lost) emit('hostError', { text: 'addScript before open' })
        return this.send({ op: 'scriptAdded', id: message.id })
      case 'navigate':
        if (!page) return emit('navigateFailed', { url: message.url, error: 'no page is open' })
        return this.startNavigation(page, message.url, () => page.goto(message.url, { waitUntil: 'commit', timeout: 0 }))
      case 'reload':
        if (!page) return trace('reload with no page')
        if (this.crashed) return this.replaceCrashed()
        return this.startNavigation(page, page.url(), () => page.reload({ waitUntil: 'commit', timeout: 0 }))
      case 'bounds':
        if (!(message.width > 0 && message.height > 0)) return
        this.viewport = { width: Math.round(message.width), height: Math.round(message.height) }
        // A page whose renderer crashed (or crashes under the call) cannot take the size; the
        // page that replaces it gets it.
        if (page && !this.crashed)
          await page.setViewportSize(this.viewport).catch((e) => trace('bounds not applied:', firstLine(e)))
        return
      case 'post':
        if (!page || this.crashed) return
        // A post the document did not live to take is lost, as it is in WebView2.
        return page
          .evaluate(([name, data]) => typeof window[name] === 'function' && void window[name](data), [DELIVER, message.data])
          .catch((e) => trace('post not delivered:', firstLine(e)))
      case 'execute':
        return this.execute(message)
      default:
        emit('hostError', { text: `unknown op ${message.op}` })
    }
  }

  async open({ width, height }) {
    let context = null
    try {
      const browser = await runningBrowser()
      if (this.page) await this.closePage()
      this.viewport = { width: Math.max(1, Math.round(width) || 1), height: Math.max(1, Math.round(height) || 1) }
      context = await browser.newContext({ viewport: this.viewport })
      // All on the context, so that a page replacing a crashed one has them without a second
      // install, in the same order: the chrome.webview script before the stand-in's.
      await context.route('**/*', (route, request) => this.intercept(route, request))
      await context.exposeBinding(BINDING, (source, ...args) => this.fromPage(source, ...args))
      await context.addInitScript(webviewScript, { binding: BINDING, deliver: DELIVER })
      const page = await context.newPage()
      const cdp = await this.watch(context, page)
      if (this.ended) throw new Error('the stand-in went away')
      Object.assign(this, { context, page, cdp, crashed: false, lost: false })
      this.send({ op: 'opened' })
      emit('opened')
    } catch (e) {
      context?.close().catch(() => {})
      if (this.ended) return // the program went away while its page was being made
      this.send({ op: 'failed', error: firstLine(e) })
      emit('hostError', { text: `open failed: ${e?.stack ?? e}` })
    }
  }

  async watch(context, page) {
    page.on('console', (m) => emit('console', { type: m.type(), text: m.text() }))
    page.on('pageerror', (e) => emit('pageError', { text: String(e) }))
    page.on('crash', () => {
      if (this.page !== page) return
      this.crashed = true
      this.send({ op: 'processFailed', kind: 'renderProcessExited' })
      emit('processFailed', { kind: 'renderProcessExited' })
    })
    return context.newCDPSession(page)
  }

  // Started in turn but not awaited: the navigation's own requests wait on replies from this channel.
  startNavigation(page, url, navigate) {
    navigate().catch((e) => {
      if (this.page === page && !page.isClosed()) emit('navigateFailed', { url, error: firstLine(e) })
    })
  }

  // WebView2 recovers from a renderer crash on Reload; a new page in the same context keeps what
  // the program would keep across it: cookies, storage, scripts, route and binding.
  async replaceCrashed() {
    const { context, page: crashed } = this
    const url = crashed.url()
    this.abortHeld()
    const page = await context.newPage()
    const cdp = await this.watch(context, page)
    if (this.context !== context) return void page.close().catch(() => {}) // closed meanwhile
    if (this.viewport) await page.setViewportSize(this.viewport)
    Object.assign(this, { page, cdp, crashed: false })
    crashed.close().catch((e) => trace('crashed page close:', firstLine(e)))
    this.startNavigation(page, url, () => page.goto(url, { waitUntil: 'commit', timeout: 0 }))
  }

  abortHeld() {
    for (const { route } of this.held.values()) route.abort('aborted').catch(() => {})
    this.held.clear()
  }

  async closePage() {
    const { context } = this
    this.page = this.context = this.cdp = null
    this.abortHeld()
    if (context) await context.close().catch((e) => trace('context close:', firstLine(e)))
  }

  // The browser is gone and the page with it: nothing is left to close or to answer.
  browserLost() {
    if (!this.context) return
    this.page = this.context = this.cdp = null
    this.held.clear()
    this.crashed = false
    this.lost = true
    this.send({ op: 'processFailed', kind: 'browserProcessExited' })
  }

  async intercept(route, request) {
    const { page } = this
    let frame = null
    try {
      frame = request.frame()
    } catch {} // a worker's request has no frame
    // The context's route also sees pages that are not the program's (a popup, a page closing).
    if (this.ended || !page || (frame && frame.page() !== page)) return route.abort('aborted').catch(() => {})
    const isNavigation = !!frame && request.isNavigationRequest()
    const navigation = isNavigation && frame === page.mainFrame()
    const frameNavigation = isNavigation && !navigation
    const rid = this.nextRid++
    const seen = { url: request.url(), resourceType: request.resourceType(), navigation, frameNavigation }
    this.held.set(rid, { route, seen })
    let headers
    try {
      headers = (await request.headersArray()).map(({ name, value }) => [name, value])
    } catch {
      headers = Object.entries(request.headers())
    }
    this.send({ op: 'request', rid, url: seen.url, method: request.method(), headers, resourceType: seen.resourceType, navigation, frameNavigation })
  }

  reply({ rid, action, status, headers, body }) {
    const held = this.held.get(rid)
    if (!held) return trace('reply for a request not held:', rid)
    this.held.delete(rid)
    const { route, seen } = held
    let settled
    let answered
    if (action === 'fulfill') {
      answered = { action, status: status ?? 200 }
      settled = route.fulfill({ status: answered.status, headers: headersObject(headers ?? []), body: Buffer.from(body ?? '', 'base64') })
    } else if (action === 'abort') {
      answered = { action }
      settled = route.abort('aborted')
    } else {
      answered = { action: 'continue' }
      settled = route.continue()
    }
    const { url, ...rest } = seen
    // The page may have closed while the request was held; then no answer reached it.
    settled.then(
      () => emit('reply', { url, ...answered, ...rest }),
      (e) => trace(`reply ${rid}:`, firstLine(e)),
    )
  }

  fromPage(source, kind, text, url) {
    const { page } = this
    if (!page || source.page !== page || source.frame !== page.mainFrame()) return
    if (kind === 'loading') this.send({ op: 'loading', url: text })
    else if (kind === 'message') this.send({ op: 'message', source: url, json: text })
    else if (kind === 'windowClose') this.send({ op: 'windowClose' })
    else if (kind === 'newWindow') this.send({ op: 'newWindow', uri: text })
  }

  async execute({ id, script }) {
    if (!this.cdp || this.crashed) return this.send({ op: 'executed', id, error: 'no document to run the script in' })
    try {
      this.send({ op: 'executed', id, json: await evaluateAsJson(this.cdp, String(script)) })
    } catch (e) {
      this.send({ op: 'executed', id, error: firstLine(e) })
    }
  }

  async crash() {
    const { page, cdp } = this
    if (!page) throw new Error('no page is open')
    if (this.crashed) return null
    const crashed = new Promise((resolve) => page.once('crash', resolve))
    // The renderer dies under this call, so its answer may never come.
    cdp.send('Page.crash').catch(() => {})
    const timedOut = delay(10_000).then(() => Promise.reject(new Error('the renderer did not crash')))
    await Promise.race([crashed, timedOut])
    return null
  }

  async end() {
    if (this.ended) return
    this.ended = true
    sessions.delete(this)
    emit('disconnected')
    await this.closePage()
  }
}

// SIGKILL rather than browser.close(): the host must learn of the loss the way it would of a real
// one, from Playwright's 'disconnected'.
async function crashBrowser() {
  if (!browserReady) throw new Error('no browser is running')
  const browser = await browserReady
  const cdp = await browser.newBrowserCDPSession()
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo')
  const pid = processInfo.find((p) => p.type === 'browser')?.id
  if (!pid) throw new Error('the browser did not name its process')
  const gone = new Promise((resolve) => browser.once('disconnected', resolve))
  process.kill(pid, 'SIGKILL')
  const timedOut = delay(10_000).then(() => Promise.reject(new Error('the browser did not go away')))
  await Promise.race([gone, timedOut])
  return null
}

function hostMethod(method) {
  switch (method) {
    case 'settings':
      return current?.settings ?? {}
    case 'visible':
      return current?.visible ?? null
    case 'crash':
      if (!current) throw new Error('no stand-in has connected')
      return current.crash()
    case 'crashBrowser':
      return crashBrowser()
  }
  throw new Error(`no host method ${method}`)
}

function control({ target, method, args = [] }) {
  if (target === 'host') return hostMethod(method)
  const page = current?.page
  if (!page) throw new Error('no page is open')
  let subject
  if (target === 'page') subject = page
  else if (typeof target?.locator === 'string') subject = page.locator(target.locator)
  else if (typeof target?.text === 'string') subject = page.getByText(target.text, { exact: !!target.exact })
  else if (typeof target?.role === 'string')
    subject = page.getByRole(target.role, target.name === undefined ? {} : { name: target.name, exact: !!target.exact })
  else throw new Error(`unknown target ${JSON.stringify(target)}`)
  if (typeof method !== 'string' || method.startsWith('_') || typeof subject[method] !== 'function')
    throw new Error(`no method ${method} on ${JSON.stringify(target)}`)
  return subject[method](...args)
}

async function answer(text) {
  let request
  try {
    request = JSON.parse(text)
  } catch (e) {
    return emit('hostError', { text: `bad control line: ${e.message}` })
  }
  trace('control', text)
  try {
    const value = await control(request)
    try {
      out({ id: request.id, ok: true, value: value ?? null })
    } catch (e) {
      out({ id: request.id, ok: false, error: `the answer has no JSON form: ${e.message}` })
    }
  } catch (e) {
    out({ id: request.id, ok: false, error: String(e?.message ?? e) })
  }
}

async function shutdown() {
  shuttingDown = true
  const closing = browserReady?.then((browser) => browser.close()).catch(() => {})
  await Promise.race([closing, delay(10_000)])
  process.exit(0)
}

// The browser of the moment; after one has gone away (or failed to start), the next open
// launches another.
function runningBrowser() {
  if (!browserReady) startBrowser()
  return browserReady ?? Promise.reject(new Error('no chromium to start'))
}

function startBrowser() {
  const executablePath = chromiumPath ?? onPath('chromium')
  if (!executablePath) {
    emit('hostError', { text: 'no chromium on PATH; name one with --chromium' })
    return
  }
  const launching = chromium
    .launch({
      executablePath,
      headless: true,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    })
    .then((launched) => {
      trace('chromium', launched.version(), 'from', executablePath)
      launched.on('disconnected', () => {
        if (browserReady === launching) browserReady = null
        if (shuttingDown) return
        emit('processFailed', { kind: 'browserProcessExited' })
        for (const session of sessions) session.browserLost()
      })
      return launched
    })
  browserReady = launching
  launching.catch((e) => {
    if (browserReady === launching) browserReady = null
    emit('hostError', { text: `chromium did not start: ${e?.stack ?? e}` })
  })
}

const server = net.createServer((socket) => {
  const session = new Session(socket)
  sessions.add(session)
  current = session
})
server.on('error', (e) => emit('hostError', { text: `listener: ${e.message}` }))
server.listen(0, '127.0.0.1', () => {
  // "listening" is the first line the test reads, so nothing that could print starts before it.
  emit('listening', { port: server.address().port })
  startBrowser()
  readline
    .createInterface({ input: process.stdin, crlfDelay: Infinity })
    .on('line', (text) => text.trim() && answer(text))
    .on('close', shutdown)
})
