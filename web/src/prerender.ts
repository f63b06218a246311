// The build's prerender (prerender.mjs) renders the host page's content with this: the app as the
// page installs it, on a router that lives in memory, at the path the window opens.
import { createSSRApp } from 'vue'
import { renderToString, type SSRContext } from 'vue/server-renderer'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { installApp } from './app'
import { routes } from './router/routes'

export interface Prerendered {
  /** The route the content shows ("/" leads to "/tunnel"). */
  path: string
  html: string
  /** Source files of the components rendered, as the build's manifest names them. */
  modules: string[]
}

export async function render(path: string): Promise<Prerendered> {
  const router = createRouter({ history: createMemoryHistory(), routes })
  const app = installApp(createSSRApp(App), router)
  await router.push(path)
  await router.isReady()
  const context: SSRContext = {}
  const html = await renderToString(app, context)
  // The page could not take a teleport's content over: it lives outside the mount point.
  if (Object.keys(context.teleports ?? {}).length > 0) {
    throw new Error(`the prerendered view teleports content: ${Object.keys(context.teleports!).join(', ')}`)
  }
  return { path: router.currentRoute.value.fullPath, html, modules: [...(context.modules ?? [])] }
}
