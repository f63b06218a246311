// The component toolkit, in the parts the frame needs before anything else: the installer
// registers only the icon wrapper and gives the locale as the toolkit's global setting (the
// frame's menu is the toolkit's markup, styled by the sheets imported here). Every other widget
// is imported by the component that shows it, together with its style sheet, so that it travels
// in that component's chunk; a unit test holds the templates to this. The toast and the message
// box load the first time a page uses one.

import type { App, Plugin } from 'vue'
import { ElIcon, ID_INJECTION_KEY, ZINDEX_INJECTION_KEY, makeInstaller } from 'element-plus'
import type { ConfigProviderProps } from 'element-plus'
import 'element-plus/es/components/icon/style/css'
import 'element-plus/es/components/menu/style/css'
import 'element-plus/es/components/menu-item/style/css'

/** The widgets registered globally, for the test that holds the templates to them. */
export const frameWidgets = [ElIcon]

const frame = makeInstaller(frameWidgets)

type Services = typeof import('./toolkitServices')

/** The app the services take their locale from: the one that installed the toolkit last. */
let servicesApp: App | undefined
let services: Promise<Services> | undefined
let loaded: Services | undefined

function bindServices(app: App | undefined, parts: Services): void {
  // What the whole toolkit's installer does for each service; repeating it is harmless.
  if (app) for (const service of [parts.ElMessage, parts.ElMessageBox]) service.install!(app)
}

/** The toast and the message box, fetched on the first call and bound to the app then. */
export function loadServices(): Promise<Services> {
  services ??= import('./toolkitServices').then((parts) => {
    loaded = parts
    bindServices(servicesApp, parts)
    return parts
  })
  return services
}

export const toolkit: Plugin<[Partial<ConfigProviderProps>?]> = {
  install(app, options) {
    frame.install(app, options)
    // The build prerenders the first frame: the ids and stacking order the toolkit hands out
    // must count from the same start there and in the page that takes its elements over.
    app.provide(ID_INJECTION_KEY, { prefix: 1024, current: 0 })
    app.provide(ZINDEX_INJECTION_KEY, { current: 0 })
    servicesApp = app
    if (loaded) bindServices(app, loaded)
  },
}

type Later<F> = F extends (...args: infer A) => infer R ? (...args: A) => Promise<Awaited<R>> : never

/** The toolkit's toasts under their own name; each shows once the service has loaded, in call order. */
export const ElMessage: { [K in 'success' | 'error' | 'warning']: Later<Services['ElMessage'][K]> } = {
  success: async (...args) => (await loadServices()).ElMessage.success(...args),
  error: async (...args) => (await loadServices()).ElMessage.error(...args),
  warning: async (...args) => (await loadServices()).ElMessage.warning(...args),
}

/** The toolkit's message box under its own name, fetched on first use. */
export const ElMessageBox: { confirm: Later<Services['ElMessageBox']['confirm']> } = {
  confirm: async (...args) => (await loadServices()).ElMessageBox.confirm(...args),
}
