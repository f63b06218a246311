// The build's prerender (prerender.mjs) renders the host page's content with this: the app as the
// page installs it, on a router that lives in memory, at the path the window opens and at each
// other view's.
import { createSSRApp } from 'vue'
import { renderToString, type SSRContext } from 'vue/server-renderer'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import App from './App.vue'
import { installApp } from './app'
import { routes } from './router/routes'

export { routes }
export { askForListScript } from './api/frpcApi'

export interface Prerendered {
  /** The route the content shows ("/" leads to "/tunnel"). */
  path: string
  html: string
  /** Source files of the components rendered, as the build's manifest names them. */
  modules: string[]
  /** Targets that the rendered content teleports to. */
  teleports: string[]
}

/** Stands for a view whose first render would show what it does not know yet. */
const Unknown = { render: () => null }

/**
 * The app at `path`; with `frameOnly`, the frame alone (menu and title as at `path`) around an
 * empty view: for a page reloaded on a view that shows nothing true before its data comes.
 */
export async function render(path: string, { frameOnly = false } = {}): Promise<Prerendered> {
  const shown = frameOnly
    ? routes.map((route) => ('component' in route ? ({ ...route, component: Unknown } as RouteRecordRaw) : route))
    : routes
  const router = createRouter({ history: createMemoryHistory(), routes: shown })
  const app = installApp(createSSRApp(App), router)
  await router.push(path)
  await router.isReady()
  const context: SSRContext = {}
  const html = await renderToString(app, context)
  return {
    path: router.currentRoute.value.fullPath,
    html,
    modules: [...(context.modules ?? [])],
    teleports: Object.keys(context.teleports ?? {}),
  }
}
