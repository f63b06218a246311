import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      // Tests never leave the page: a link that slipped through must not reach the network.
      environmentOptions: {
        happyDOM: {
          settings: {
            navigation: {
              disableMainFrameNavigation: true,
              disableChildFrameNavigation: true,
              disableChildPageNavigation: true,
            },
          },
        },
      },
      include: ['tests/unit/**/*.test.ts'],
      // The toolkit's parts import their own style sheets, which only the bundler can load.
      server: { deps: { inline: ['element-plus'] } },
      benchmark: { include: ['tests/bench/**/*.bench.ts'] },
      restoreMocks: true,
      // happy-dom with the toolkit is heavy; a loaded two-core machine needs the room.
      testTimeout: 20_000,
    },
  }),
)
