import { fileURLToPath } from 'node:url'
import { defineConfig, mergeConfig, type Plugin } from 'vite'
import app from './vite.config'

// The start-up benchmark's floor page: the app's own page and build, with the floor's entry
// (bench/floor/main.ts) in place of the app's.
const floorEntry: Plugin = {
  name: 'floor-entry',
  transformIndexHtml: {
    order: 'pre',
    handler: (html) => html.replace('/src/main.ts', '/bench/floor/main.ts'),
  },
}

export default mergeConfig(app, defineConfig({
  plugins: [floorEntry],
  // Not prerendered (the floor is the cost of the entry's run), so no manifest for the prerender.
  build: { outDir: fileURLToPath(new URL('../dist-floor', import.meta.url)), manifest: false },
}))
