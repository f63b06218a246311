// The page host against a real Chromium, with this file playing the stand-in DLL over TCP and
// the test's side over the host's standard input/output.
//
//   node --test page_host_test.mjs

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import http from 'node:http'
import net from 'node:net'
import readline from 'node:readline'

const HOST = new URL('./page_host.mjs', import.meta.url).pathname
const ORIGIN = 'http://veltrun.localhost'
const WAIT_MS = 15_000

// JSON lines from a stream, kept so a test can look back for what already came.
class Lines {
  constructor(stream, onEntry = () => {}) {
    this.seen = []
    this.garbage = []
    this.waiters = new Set()
    this.onEntry = onEntry
    readline.createInterface({ input: stream, crlfDelay: Infinity }).on('line', (text) => {
      let entry
      try {
        entry = JSON.parse(text)
      } catch {
        return this.garbage.push(text)
      }
      this.seen.push(entry)
      this.onEntry(entry)
      for (const waiter of this.waiters) waiter(entry, this.seen.length - 1)
    })
  }

  mark() {
    return this.seen.length
  }

  // Resolves with the first entry at or after index `from` that matches.
  find(match, from = 0, what = match.toString()) {
    const index = this.seen.findIndex((entry, i) => i >= from && match(entry))
    if (index >= 0) return Promise.resolve(this.seen[index])
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(waiter)
        reject(new Error(`nothing came matching ${what}; last seen: ${JSON.stringify(this.seen.slice(-5))}`))
      }, WAIT_MS)
      const waiter = (entry, i) => {
        if (i < from || !match(entry)) return
        clearTimeout(timer)
        this.waiters.delete(waiter)
        resolve(entry)
      }
      this.waiters.add(waiter)
    })
  }

  indexOf(match) {
    return this.seen.findIndex(match)
  }
}

// Pages by URL, served the way the program serves its own: by fulfill replies.
const site = new Map()
function serve(pathname, body, { status = 200, headers = [['Content-Type', 'text/html; charset=utf-8']] } = {}) {
  site.set(ORIGIN + pathname, { status, headers, body })
  return ORIGIN + pathname
}

const seenByFrame = "({ added: window.__added, webview: !!(window.chrome && window.chrome.webview), binding: typeof window.__veltrun_standin__ })"
const HOME = serve(
  '/',
  `<!doctype html><title>Home</title>
   <script>
     chrome.webview.postMessage(${seenByFrame})
     addEventListener('message', (e) => chrome.webview.postMessage({ frame: e.data }))
   </script>
   <iframe src="/frame.html"></iframe>`,
)
serve('/frame.html', `<!doctype html><script>parent.postMessage(${seenByFrame}, '*')</script>`)

let host
let fromHost
let channel
let fromPage
let nextId = 1

const send = (message) => channel.write(JSON.stringify(message) + '\n')
const op = (name, extra = {}) => (m) => m.op === name && Object.entries(extra).every(([k, v]) => m[k] === v)
const event = (name) => (m) => m.event === name

async function control(target, method, ...args) {
  const id = nextId++
  host.stdin.write(JSON.stringify({ id, target, method, args }) + '\n')
  return fromHost.find((m) => m.id === id, 0, `answer ${id}`)
}

async function execute(script) {
  const id = nextId++
  send({ op: 'execute', id, script })
  return fromPage.find(op('executed', { id }), 0, `executed ${id}`)
}

async function load(url) {
  const from = fromPage.mark()
  send({ op: 'navigate', url })
  await fromPage.find(op('loading', { url }), from)
  return from
}

// Where a new document at url begins: what the document before it still posts comes earlier.
async function documentStart(url, from) {
  return fromPage.seen.indexOf(await fromPage.find(op('loading', { url }), from))
}

const message = (json) => op('message', { json: JSON.stringify(json) })
const replyTo = (url) => (m) => m.event === 'reply' && m.url === url

before(async () => {
  host = spawn(process.execPath, [HOST], { stdio: ['pipe', 'pipe', 'inherit'] })
  fromHost = new Lines(host.stdout)
  const { port } = await fromHost.find(event('listening'))
  channel = net.connect(port, '127.0.0.1')
  fromPage = new Lines(channel, (m) => {
    const page = m.op === 'request' && site.get(m.url)
    if (!page) return
    const body = Buffer.from(page.body).toString('base64')
    send({ op: 'reply', rid: m.rid, action: 'fulfill', status: page.status, reason: 'OK', headers: page.headers, body })
  })
  await new Promise((resolve) => channel.once('connect', resolve))
  send({ op: 'hello', pid: 4242 })
  send({ op: 'open', width: 800, height: 600 })
  send({ op: 'addScript', id: 1, source: "window.__added = ['first']" })
  send({ op: 'addScript', id: 2, source: "window.__added.push('second')" })
  await fromPage.find(op('scriptAdded', { id: 2 }))
  assert.ok(fromPage.indexOf(op('opened')) >= 0)
})

after(() => {
  channel?.destroy()
  host?.kill()
})

describe('documents', () => {
  test('a navigation is held as a top-frame request, and its document announces itself before it posts', async () => {
    const from = await load(HOME)
    const request = await fromPage.find(op('request', { url: HOME }), from)
    assert.deepEqual([request.navigation, request.frameNavigation], [true, false])
    assert.equal(request.method, 'GET')
    assert.equal(request.resourceType, 'document')
    assert.ok(request.headers.every((h) => Array.isArray(h) && h.length === 2))

    const top = await fromPage.find(message({ added: ['first', 'second'], webview: true, binding: 'undefined' }), from)
    assert.equal(top.source, HOME)
    const loading = fromPage.seen.findIndex((m, i) => i >= from && m.op === 'loading')
    assert.ok(loading < fromPage.seen.indexOf(top), 'loading comes before the document posts')
    assert.ok(fromPage.seen.indexOf(request) < loading)
  })

  test('the added scripts run in frames too, where chrome.webview and the binding are absent', async () => {
    const from = await load(HOME)
    const frameRequest = await fromPage.find(op('request', { url: `${ORIGIN}/frame.html` }), from)
    assert.deepEqual([frameRequest.navigation, frameRequest.frameNavigation], [false, true])
    await fromPage.find(message({ frame: { added: ['first', 'second'], webview: false, binding: 'undefined' } }), from)
    assert.equal(fromPage.seen.slice(from).filter(op('loading')).length, 1, 'a frame is no new top-level document')
  })

  test('postMessage carries what JSON.stringify makes of the value', async () => {
    const values = ['plain', 'two\nlines \u2028 and ü', { n: 1, list: [true, null], nested: { s: 'x' } }, [1, 'a']]
    const url = serve(
      '/post.html',
      `<script>for (const v of ${JSON.stringify(values)}) chrome.webview.postMessage(v)</script>`,
    )
    const from = await load(url)
    for (const value of values) assert.equal((await fromPage.find(message(value), from)).source, url)
  })

  test('posts reach the listeners of the current document in order', async () => {
    const url = serve(
      '/posts.html',
      `<script>
         const got = []
         let removedHeard = 0
         const removed = () => removedHeard++
         chrome.webview.addEventListener('message', removed)
         chrome.webview.removeEventListener('message', removed)
         chrome.webview.addEventListener('message', (e) => {
           if (e.data !== 'done') return got.push(e.data)
           chrome.webview.postMessage({ got, removedHeard, isMessageEvent: e instanceof MessageEvent })
         })
       </script>`,
    )
    const from = await load(url)
    const posts = ['a', { b: 1 }, [2, 3], 'd', 'e', 'f']
    for (const data of [...posts, 'done']) send({ op: 'post', data })
    await fromPage.find(message({ got: posts, removedHeard: 0, isMessageEvent: true }), from)
  })

  test('a fulfilled response keeps its status and every header of a repeated name', async () => {
    serve('/repeated', 'body', {
      status: 203,
      headers: [
        ['X-Part', 'a'],
        ['x-part', 'b'],
        ['Content-Type', 'text/plain'],
      ],
    })
    const from = await load(HOME)
    await execute(`fetch('/repeated').then((r) => chrome.webview.postMessage([r.status, r.headers.get('x-part')]))`)
    await fromPage.find(message([203, 'a, b']), from)
  })

  test('an aborted navigation leaves the page where it was', async () => {
    const from = await load(HOME)
    const gone = `${ORIGIN}/gone.html`
    send({ op: 'navigate', url: gone })
    const request = await fromPage.find(op('request', { url: gone }), from)
    send({ op: 'reply', rid: request.rid, action: 'abort' })
    await fromHost.find((m) => m.event === 'navigateFailed' && m.url === gone)
    assert.equal((await execute('location.href')).json, JSON.stringify(HOME))
  })

  test("a frame's navigation is held as one, and an abort leaves the frame where it was", async () => {
    const from = await documentStart(HOME, await load(HOME))
    await fromPage.find(message({ frame: { added: ['first', 'second'], webview: false, binding: 'undefined' } }), from)
    const gone = `${ORIGIN}/gone-frame.html`
    const fromControl = fromHost.mark()
    await execute(`frames[0].kept = true; document.querySelector('iframe').src = ${JSON.stringify(gone)}`)
    const request = await fromPage.find(op('request', { url: gone }), from)
    assert.deepEqual([request.navigation, request.frameNavigation, request.resourceType], [false, true, 'document'])
    send({ op: 'reply', rid: request.rid, action: 'abort' })
    await fromHost.find(replyTo(gone), fromControl)
    assert.equal((await execute('[frames[0].location.href, frames[0].kept]')).json, JSON.stringify([`${ORIGIN}/frame.html`, true]))
  })

  test('every settled request is an event telling what the stand-in answered', async () => {
    serve('/fulfilled', 'x', { status: 201, headers: [['Content-Type', 'text/plain']] })
    const url = serve('/replies.html', "<script>for (const p of ['/fulfilled', '/aborted', '/continued']) fetch(p).catch(() => {})</script>")
    const fromControl = fromHost.mark()
    const from = await load(url)
    for (const [pathname, action] of [
      ['/aborted', 'abort'],
      ['/continued', 'continue'],
    ])
      send({ op: 'reply', rid: (await fromPage.find(op('request', { url: ORIGIN + pathname }), from)).rid, action })
    const fetched = { resourceType: 'fetch', navigation: false, frameNavigation: false }
    for (const [requested, answered] of [
      [url, { action: 'fulfill', status: 200, resourceType: 'document', navigation: true, frameNavigation: false }],
      [`${ORIGIN}/fulfilled`, { action: 'fulfill', status: 201, ...fetched }],
      [`${ORIGIN}/aborted`, { action: 'abort', ...fetched }],
      [`${ORIGIN}/continued`, { action: 'continue', ...fetched }],
    ])
      assert.deepEqual(await fromHost.find(replyTo(requested), fromControl), { event: 'reply', url: requested, ...answered })
  })

  test('a request continued goes to the network', async () => {
    const server = http.createServer((_, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' })
      response.end("<script>chrome.webview.postMessage('from the network')</script>")
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const closed = net.createServer()
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve))
    const closedPort = closed.address().port
    await new Promise((resolve) => closed.close(resolve))
    try {
      const served = `http://127.0.0.1:${server.address().port}/page`
      let from = fromPage.mark()
      send({ op: 'navigate', url: served })
      send({ op: 'reply', rid: (await fromPage.find(op('request', { url: served }), from)).rid, action: 'continue' })
      assert.equal((await fromPage.find(message('from the network'), from)).source, served)
      assert.equal((await fromHost.find(replyTo(served))).action, 'continue')

      const nobody = `http://127.0.0.1:${closedPort}/`
      from = fromHost.mark()
      const fromChannel = fromPage.mark()
      send({ op: 'navigate', url: nobody })
      send({ op: 'reply', rid: (await fromPage.find(op('request', { url: nobody }), fromChannel)).rid, action: 'continue' })
      const failed = await fromHost.find((m) => m.event === 'navigateFailed' && m.url === nobody, from)
      assert.match(failed.error, /ERR_CONNECTION_REFUSED/)
    } finally {
      server.close()
    }
  })
})

describe('execute', () => {
  const cases = [
    ['6 * 7', '42'],
    ['"text"', '"text"'],
    ['undefined', 'null'],
    ['throw new Error("no")', 'null'],
    ['NaN', 'null'],
    ['(() => { const o = {}; o.self = o; return o })()', 'null'],
    ['({ a: [1, "x"], skipped() {} })', '{"a":[1,"x"]}'],
    ['new Date(0)', '"1970-01-01T00:00:00.000Z"'],
    ['var declared = 5; declared', '5'],
    ['window.__added', '["first","second"]'],
  ]

  test('answers the JSON of the value in the top document', async () => {
    await load(serve('/execute.html', '<title>Execute</title>'))
    for (const [script, json] of cases) assert.equal((await execute(script)).json, json, script)
  })

  test('works where the document forbids inline script', async () => {
    const url = serve('/csp.html', '<script>window.inlineRan = true</script><script src="/csp.js"></script>', {
      headers: [
        ['Content-Type', 'text/html'],
        ['Content-Security-Policy', "script-src 'self'"],
      ],
    })
    serve(
      '/csp.js',
      "chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage('echo ' + e.data)); chrome.webview.postMessage('listening')",
      { headers: [['Content-Type', 'text/javascript']] },
    )
    const from = await load(url)
    // A post before the script has run would find no listener, and be lost as WebView2 loses it.
    await fromPage.find(message('listening'), await documentStart(url, from))
    assert.equal((await execute('typeof window.inlineRan')).json, '"undefined"', 'the policy is in force')
    assert.equal((await execute('6 * 7')).json, '42')
    send({ op: 'post', data: 'ping' })
    await fromPage.find(message('echo ping'), from)
  })

  test('window.close and window.open become requests to the program', async () => {
    await load(HOME)
    let from = fromPage.mark()
    await execute('window.close()')
    await fromPage.find(op('windowClose'), from)
    for (const [args, uri] of [
      ['"next.html"', `${ORIGIN}/next.html`],
      ['', 'about:blank'],
    ]) {
      from = fromPage.mark()
      assert.equal((await execute(`String(window.open(${args}))`)).json, '"null"')
      assert.equal((await fromPage.find(op('newWindow'), from)).uri, uri)
    }
  })

  test('bounds resize the viewport before later work runs', async () => {
    send({ op: 'bounds', width: 640, height: 360 })
    assert.equal((await execute('[innerWidth, innerHeight]')).json, '[640,360]')
    send({ op: 'bounds', width: 0, height: 0 })
    assert.equal((await execute('[innerWidth, innerHeight]')).json, '[640,360]', 'an empty size is ignored')
    send({ op: 'bounds', width: 800, height: 600 })
    assert.equal((await execute('[innerWidth, innerHeight]')).json, '[800,600]')
  })
})

describe('control channel', () => {
  test('drives the page through Playwright', async () => {
    const from = await load(
      serve(
        '/controls.html',
        `<!doctype html><title>Controls</title>
         <input id="name"> <button>Go</button>
         <script>
           document.querySelector('button').onclick = () =>
             chrome.webview.postMessage('clicked ' + document.querySelector('#name').value)
           setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<p id="late">late</p>'), 300)
         </script>`,
      ),
    )
    const cases = [
      ['page', 'title', [], 'Controls'],
      [{ locator: '#name' }, 'fill', ['Ada'], null],
      [{ locator: '#name' }, 'inputValue', [], 'Ada'],
      [{ text: 'Go', exact: true }, 'click', [], null, 'clicked Ada'],
      [{ role: 'textbox' }, 'fill', ['Grace'], null],
      [{ role: 'button', name: 'Go' }, 'click', [], null, 'clicked Grace'],
      [{ locator: '#late' }, 'waitFor', [], null],
      [{ text: 'late' }, 'textContent', [], 'late'],
    ]
    for (const [target, method, args, value, posted] of cases) {
      const what = `${JSON.stringify(target)}.${method}`
      const answer = await control(target, method, ...args)
      assert.deepEqual([answer.ok, answer.value], [true, value], `${what}: ${answer.error}`)
      if (posted) await fromPage.find(message(posted), from, what)
    }
  })

  test('a screenshot comes back as PNG in base64', async () => {
    const { value } = await control('page', 'screenshot')
    const png = Buffer.from(value, 'base64')
    assert.equal(png.subarray(1, 4).toString(), 'PNG')
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [800, 600])
  })

  test('a failing call answers an error and the host goes on', async () => {
    for (const [target, method, args] of [
      [{ locator: '#missing' }, 'click', [{ timeout: 200 }]],
      ['page', 'noSuchMethod', []],
      [{ nonsense: 1 }, 'click', []],
    ]) {
      const answer = await control(target, method, ...args)
      assert.equal(answer.ok, false, method)
      assert.equal(typeof answer.error, 'string')
    }
    assert.equal((await control('page', 'title')).value, 'Controls')
  })

  test("the stand-in's reports are events and host records", async () => {
    send({ op: 'visible', value: false })
    send({ op: 'report', kind: 'setting', name: 'AreDevToolsEnabled', value: false })
    send({ op: 'report', kind: 'notEmulated', name: 'ICoreWebView2::OpenDevToolsWindow' })
    await fromHost.find((m) => m.event === 'notEmulated' && m.name === 'ICoreWebView2::OpenDevToolsWindow')
    assert.deepEqual((await control('host', 'settings')).value, { AreDevToolsEnabled: false })
    assert.equal((await control('host', 'visible')).value, false)
    assert.equal((await fromHost.find(event('connected'))).pid, 4242)
  })
})

describe('reload', () => {
  const KEPT = serve(
    '/kept.html',
    `<!doctype html><title>Kept</title>
     <script>
       chrome.webview.postMessage(Object.assign(${seenByFrame}, {
         cookie: document.cookie, stored: localStorage.getItem('stored'), size: [innerWidth, innerHeight],
       }))
       chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage('echo ' + e.data))
     </script>`,
  )
  const kept = (fields) => message({ added: ['first', 'second'], webview: true, binding: 'undefined', ...fields })

  test('a reload asks for the document again and runs it afresh', async () => {
    await load(KEPT)
    await execute('window.stale = true')
    const from = fromPage.mark()
    send({ op: 'reload' })
    assert.equal((await fromPage.find(op('request', { url: KEPT }), from)).navigation, true)
    await fromPage.find(kept({ cookie: '', stored: null, size: [800, 600] }), await documentStart(KEPT, from))
    assert.equal((await execute('typeof window.stale')).json, '"undefined"')
  })

  test("after a renderer crash, a reload makes a new page that keeps the old one's storage, scripts and size", async () => {
    await load(KEPT)
    await execute("document.cookie = 'cookie=kept'; localStorage.setItem('stored', 'kept')")
    const crashed = fromPage.mark()
    assert.equal((await control('host', 'crash')).ok, true)
    await fromPage.find(op('processFailed', { kind: 'renderProcessExited' }), crashed)
    send({ op: 'bounds', width: 600, height: 300 })
    send({ op: 'reload' })
    assert.equal((await fromPage.find(op('request', { url: KEPT }), crashed)).navigation, true, 'the route is in place')
    await fromPage.find(kept({ cookie: 'cookie=kept', stored: 'kept', size: [600, 300] }), await documentStart(KEPT, crashed))

    const from = fromPage.mark()
    send({ op: 'post', data: 'to the new page' })
    await fromPage.find(message('echo to the new page'), from)
    assert.equal((await execute('location.href')).json, JSON.stringify(KEPT))
    assert.deepEqual((await control('page', 'title')).value, 'Kept')
    send({ op: 'bounds', width: 800, height: 600 })
    assert.equal((await execute('[innerWidth, innerHeight]')).json, '[800,600]')
    assert.equal(fromPage.seen.slice(crashed).filter(op('processFailed')).length, 1)
  })
})

describe('ends', () => {
  test('a crashed renderer is reported and later scripts have no document', async () => {
    const from = fromPage.mark()
    assert.equal((await control('host', 'crash')).ok, true)
    await fromPage.find(op('processFailed', { kind: 'renderProcessExited' }), from)
    assert.equal(typeof (await execute('1')).error, 'string')
    send({ op: 'close' })
    await fromHost.find(event('closed'))
  })

  test('when the browser goes away, the page is gone until the next open starts another', async () => {
    send({ op: 'open', width: 800, height: 600 })
    await fromPage.find(op('opened'), fromPage.mark())
    await fromPage.find(message({ frame: { webview: false, binding: 'undefined' } }), await documentStart(HOME, await load(HOME)))
    const from = fromPage.mark()
    const fromControl = fromHost.mark()
    assert.equal((await control('host', 'crashBrowser')).ok, true)
    await fromPage.find(op('processFailed', { kind: 'browserProcessExited' }), from)
    for (const dropped of [{ op: 'post', data: 'lost' }, { op: 'navigate', url: HOME }, { op: 'bounds', width: 10, height: 10 }, { op: 'reload' }])
      send(dropped)
    // Handled in turn, so its answer comes after whatever the messages before it made.
    assert.equal(typeof (await execute('1')).error, 'string')
    assert.deepEqual(fromPage.seen.slice(from).map((m) => m.op), ['processFailed', 'executed'])
    assert.equal((await control('page', 'title')).ok, false)
    assert.equal(fromHost.seen.slice(fromControl).filter(event('processFailed')).length, 1)

    send({ op: 'open', width: 800, height: 600 })
    await fromPage.find(op('opened'), from)
    const after = await load(HOME)
    await fromPage.find(message({ webview: true, binding: 'undefined' }), after)
    assert.equal((await execute('[innerWidth, innerHeight]')).json, '[800,600]')
  })

  test('the host outlives the stand-in and exits cleanly when its input ends', async () => {
    channel.end()
    await fromHost.find(event('disconnected'))
    const exited = new Promise((resolve) => host.once('exit', resolve))
    host.stdin.end()
    assert.equal(await exited, 0)
    assert.equal(fromHost.seen[0].event, 'listening')
    assert.deepEqual(fromHost.garbage, [], 'standard output carries JSON lines only')
    assert.deepEqual(fromHost.seen.filter(event('hostError')), [])
  })
})
