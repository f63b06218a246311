// The build's last step: renders the frame and the start view into dist-web/index.html, with the
// style rules they need inline, so that the window's first frame paints before the entry script
// has run (src/main.ts then takes the rendered elements over). Renders with the app's own
// sources, built once more for Node; reads which style sheets the view needs from the client
// build's manifest, which it then removes from dist-web.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { build } from 'vite'

const web = fileURLToPath(new URL('.', import.meta.url))
const dist = join(web, '..', 'dist-web')
const START_PATH = '/'
// The framework and the toolkit render as in the built page, not in their development builds.
process.env.NODE_ENV = 'production'

/** The style sheets a chunk needs, those of the chunks it imports first, as the chunk loader adds them. */
function styleSheets(manifest, key, seen = new Set()) {
  if (seen.has(key)) return []
  seen.add(key)
  const chunk = manifest[key]
  return [...(chunk.imports ?? []).flatMap((k) => styleSheets(manifest, k, seen)), ...(chunk.css ?? [])]
}

async function renderStartView() {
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
    const { render } = await import(pathToFileURL(join(out, 'prerender.js')).href)
    return await render(START_PATH)
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

const manifestFile = join(dist, '.vite', 'manifest.json')
const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'))
const entry = Object.values(manifest).find((chunk) => chunk.isEntry)
const view = await renderStartView()

// The entry's sheet goes inline whole; its file stays, emptied, because the chunks that import
// from the entry list it among what they need and the chunk loader, seeing no link to it,
// fetches it. The view's sheets stay files as they are, for the chunk loader that fetches them
// with the view's chunk.
const rendered = view.modules.filter((id) => id in manifest && !manifest[id].isEntry)
const viewSheets = [...new Set(rendered.flatMap((id) => styleSheets(manifest, id)))].filter((f) => !entry.css.includes(f))
const inline = (files) => {
  const css = files.map((file) => readFileSync(join(dist, file), 'utf8').trim()).join('\n')
  if (/<\/style/i.test(css)) throw new Error('a style sheet of the start view would end its inline element')
  return `<style>${css}</style>`
}
const styles = inline(entry.css) + inline(viewSheets)
for (const file of entry.css) writeFileSync(join(dist, file), '/* Inline in index.html. */\n')

const page = join(dist, 'index.html')
let html = readFileSync(page, 'utf8')
const replace = (pattern, by) => {
  if (!pattern.test(html)) throw new Error(`index.html has no ${pattern}`)
  html = html.replace(pattern, by)
}
for (const file of entry.css) replace(new RegExp(`\\s*<link rel="stylesheet"[^>]*href="/${file}">`), '')
replace(/<\/head>/, () => `  ${styles}\n  </head>`)
replace(/<div id="app"><\/div>/, () => `<div id="app" data-prerendered="${view.path}">${view.html}</div>`)
writeFileSync(page, html)
rmSync(join(dist, '.vite'), { recursive: true, force: true })
console.log(`prerendered ${view.path} into ${page}: ${html.length} bytes, ${entry.css.length + viewSheets.length} style sheets inline`)
