import { defineConfig } from 'vitest/config'

// Browser tests: headless Chromium from the system on the built front end. Bounded everywhere so
// that a broken page fails the run instead of hanging it.
export default defineConfig({
  test: {
    environment: 'node',
    // VELTRUN_BENCH=1 runs the browser benchmark instead (figures only, no timing assertions).
    include: process.env.VELTRUN_BENCH ? ['tests/bench/**/*.browser.ts'] : ['tests/e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    teardownTimeout: 10_000,
  },
})
