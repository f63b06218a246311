import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import type { Component, ComponentOptions } from 'vue'
import { routes } from '../../src/router/routes'
import { loadServices, toolkit } from '../../src/toolkit'
import { FRAME_MS } from '../../src/utils/frameBatch'

export function freshPinia(): Pinia {
  const pinia = createPinia()
  setActivePinia(pinia)
  return pinia
}

export function testRouter(): Router {
  return createRouter({ history: createMemoryHistory(), routes })
}

/** Mounts a component the way the start sequence installs the app: store, router, toolkit. */
export async function mountWithApp(
  component: Component,
  opts: { pinia?: Pinia; router?: Router; path?: string; mixins?: ComponentOptions[] } = {},
) {
  const pinia = opts.pinia ?? freshPinia()
  const router = opts.router ?? testRouter()
  if (opts.path) {
    await router.push(opts.path)
    await router.isReady()
  }
  // Pages fetch the toast and the message box on first use; loaded here, a page's toast is
  // there after one flush, as in the browser once the chunk is in.
  await loadServices()
  // What the framework would report to the console: pages leave some rejections to it.
  const reported: unknown[] = []
  const wrapper = mount(component, {
    attachTo: document.body,
    global: {
      plugins: [pinia, router, [toolkit, { locale: zhCn }]],
      mixins: opts.mixins,
      // Real transitions, so the toolkit's widgets render and report as in the browser.
      stubs: { transition: false },
      config: { errorHandler: (err) => void reported.push(err) },
    },
  })
  await flushPromises()
  return { wrapper, pinia, router, reported }
}

/**
 * Lets pending answers, renders and the toolkit's transitions (a frame or two) finish, and the
 * log lines received meanwhile reach the store (they wait a frame's time).
 */
export async function settle(frames = 2): Promise<void> {
  for (let i = 0; i < frames; i++) {
    await flushPromises()
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
  }
  await new Promise<void>((resolve) => setTimeout(resolve, FRAME_MS))
  await flushPromises()
}

export { flushPromises }
