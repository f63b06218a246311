import { defineConfig } from 'vitest/config'

// Browser tests: headless Chromium from the system on the built front end. Bounded everywhere so
// that a broken page fails the run instead of hanging it.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    teardownTimeout: 10_000,
  },
})
