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
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      output: {
        // The automatic split already makes the bridge and the two stores shared chunks of the
        // pages that use them (the framework, the toolkit and the frame stay in the entry);
        // this only names them after what they hold.
        chunkFileNames(chunk) {
          const holds = (path: string) => chunk.moduleIds.some((id) => id.replace(/\\/g, '/').endsWith(path))
          const name = holds('/src/api/frpcApi.ts')
            ? 'frpcApi'
            : holds('/src/stores/tunnel.ts')
              ? 'tunnel'
              : holds('/src/stores/api.ts')
                ? 'api'
                : '[name]'
          return `assets/${name}-[hash].js`
        },
      },
    },
  },
})
