// The build's last step: renders the frame and the start view into dist-web/index.html, with the
// style rules they need inline, so that the window's first frame paints before the entry script
// has run (src/main.ts then takes the rendered elements over), and the frame alone of each other
// view into its own page. Renders with the app's own sources, built once more for Node; reads
// which style sheets the view needs from the client build's manifest, which it then removes from
// dist-web.
import { mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { build } from 'vite'

const web = fileURLToPath(new URL('.', import.meta.url))
const dist = join(web, '..', 'dist-web')
const START_PATH = '/'
// The framework and the toolkit render as in the built page, not in their development builds.
process.env.NODE_ENV = 'production'

/** The chunks a chunk needs, itself last, each after the chunks it imports, as the chunk loader adds them. */
function chunks(manifest, key, seen = new Set()) {
  if (seen.has(key)) return []
  seen.add(key)
  const chunk = manifest[key]
  return [...(chunk.imports ?? []).flatMap((k) => chunks(manifest, k, seen)), chunk]
}

/** The start view rendered whole, and every other view's frame with the modules the view needs. */
async function renderPages() {
  const out = mkdtempSync(join(tmpdir(), 'veltrun-prerender-'))
  try {
    await build({
      root: web,
      configFile: join(web, 'vite.config.ts'),
      logLevel: 'warn',
      // Everything bundled: Node cannot import the toolkit's style-sheet modules.
      ssr: { noExternal: true },
      build: { ssr: 'src/prerender.ts', outDir: out, emptyOutDir: true, minify: false, manifest: false },
    })
    const { render, routes, askForListScript } = await import(pathToFileURL(join(out, 'prerender.js')).href)
    const start = await render(START_PATH)
    const others = []
    for (const { path } of routes.filter((route) => route.component && route.path !== start.path)) {
      const { modules } = await render(path)
      others.push({ ...(await render(path, { frameOnly: true })), modules })
    }
    return { start, others, askForListScript }
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

const manifestFile = join(dist, '.vite', 'manifest.json')
const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'))
const entry = Object.values(manifest).find((chunk) => chunk.isEntry)
const { start: view, others, askForListScript } = await renderPages()

/** The chunks that rendered modules come from (the entry aside), each after what it imports. */
const chunksOf = (modules) =>
  [...new Set(modules.filter((id) => id in manifest && !manifest[id].isEntry).flatMap((id) => chunks(manifest, id)))].filter(
    (chunk) => !chunk.isEntry,
  )
const viewChunks = chunksOf(view.modules)
const viewSheets = [...new Set(viewChunks.flatMap((chunk) => chunk.css ?? []))].filter((f) => !entry.css.includes(f))

// The entry's sheets and the start view's go inline, in the order the chunk loader would add
// them, and every page carries them from the start. They are struck from the lists of sheets the
// chunk loader adds before a chunk runs, and their files removed: the loader, which sees no link
// to an inline sheet, would fetch it again and hold the start view until it came.
const inline = (files) => {
  const css = files.map((file) => readFileSync(join(dist, file), 'utf8').trim()).join('\n')
  if (/<\/style/i.test(css)) throw new Error('a style sheet of the start view would end its inline element')
  return `<style>${css}</style>`
}
const styles = inline(entry.css) + inline(viewSheets)
const inlineSheets = new Set([...entry.css, ...viewSheets])
/** A chunk's code with the inline sheets struck from the dependency lists of its imports. */
function strikeInlineSheets(code, file) {
  const listed = /^const __vite__mapDeps=.*?m\.f=(\[[^\]]*\])/.exec(code)
  if (!listed) return code
  const deps = JSON.parse(listed[1])
  let calls = 0
  const struck = code.replace(/__vite__mapDeps\(\[([\d,]*)\]\)/g, (_, ids) => {
    calls++
    const kept = ids.split(',').filter((i) => i !== '' && !inlineSheets.has(deps[Number(i)]))
    return `__vite__mapDeps([${kept.join(',')}])`
  })
  if (calls !== code.split('__vite__mapDeps(').length - 1) throw new Error(`${file} lists dependencies in a form not known here`)
  return struck
}
for (const file of readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'))) {
  const script = join(dist, 'assets', file)
  const text = readFileSync(script, 'utf8')
  const struck = strikeInlineSheets(text, file)
  if (struck !== text) writeFileSync(script, struck)
}
for (const sheet of inlineSheets) unlinkSync(join(dist, sheet))

const template = readFileSync(join(dist, 'index.html'), 'utf8')
/**
 * The host page with `content` in its mount point, `attributes` on it: a view's scripts are
 * fetched beside the entry instead of after it has run, and `script` runs before them.
 */
function writePage(file, { html: content, teleports }, attributes, chunksToPreload, script = '') {
  // The page could not take a teleport's content over: it lives outside the mount point.
  if (teleports.length > 0) throw new Error(`${file} would teleport content to ${teleports.join(', ')}`)
  let html = template
  const replace = (pattern, by) => {
    if (!pattern.test(html)) throw new Error(`index.html has no ${pattern}`)
    html = html.replace(pattern, by)
  }
  const preloads = chunksToPreload.map((chunk) => `<link rel="modulepreload" crossorigin href="/${chunk.file}">`).join('\n    ')
  for (const sheet of entry.css) replace(new RegExp(`\\s*<link rel="stylesheet"[^>]*href="/${sheet}">`), '')
  if (script) replace(/<script type="module"/, (tag) => `<script>${script}</script>\n    ${tag}`)
  replace(/<\/head>/, () => `  ${preloads}\n    ${styles}\n  </head>`)
  replace(/<div id="app"><\/div>/, () => `<div id="app"${attributes}>${content}</div>`)
  writeFileSync(join(dist, file), html)
  console.log(`prerendered ${file}: ${html.length} bytes`)
}

// The tunnel view shows its cards as soon as the list comes: the page asks for it while it is
// parsed, not once the entry and the view have loaded.
writePage('index.html', view, ` data-prerendered="${view.path}"`, viewChunks, askForListScript)
// A page reloaded on another view (after its web process ended) is served "<path>.html": the
// frame shows where it is, and the view, which would show what it does not know yet, is drawn by
// the script. Nothing marks it prerendered, so the script draws the whole page afresh.
for (const other of others) writePage(`${other.path.slice(1)}.html`, other, '', chunksOf(other.modules))
rmSync(join(dist, '.vite'), { recursive: true, force: true })
