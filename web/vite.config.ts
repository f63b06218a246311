import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const outDir = fileURLToPath(new URL('../dist-web', import.meta.url))

export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir,
    emptyOutDir: true,
    // The program embeds every file; source maps and inlined assets would only add weight.
    sourcemap: false,
    assetsInlineLimit: 0,
    // For prerender.mjs, which reads the style sheets of the start view from it and removes it.
    manifest: true,
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      output: {
        // The automatic split already makes the bridge, the two stores and the widgets that
        // several pages import shared chunks of the pages that use them (the framework, the
        // frame and the frame's widgets stay in the entry); this only names them after what
        // they hold.
        chunkFileNames(chunk) {
          const ids = chunk.moduleIds.map((id) => id.replace(/\\/g, '/'))
          const holds = (path: string) => ids.some((id) => id.endsWith(path))
          const name = holds('/src/api/frpcApi.ts')
            ? 'frpcApi'
            : holds('/src/stores/tunnel.ts')
              ? 'tunnel'
              : holds('/src/stores/api.ts')
                ? 'api'
                : ids.every((id) => id.includes('/node_modules/'))
                  ? 'toolkit'
                  : '[name]'
          return `assets/${name}-[hash].js`
        },
      },
    },
  },
})
