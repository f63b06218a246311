import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      include: ['tests/unit/**/*.spec.ts'],
      benchmark: { include: ['tests/bench/**/*.bench.ts'] },
      restoreMocks: true,
    },
  }),
)
