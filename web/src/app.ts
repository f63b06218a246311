import type { App } from 'vue'
import type { Router } from 'vue-router'
import { createPinia } from 'pinia'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import { toolkit } from './toolkit'

/**
 * What the app is made of, in one place for the page and for the build's prerender, which must
 * render exactly what the page then takes over: the store container, the router, the toolkit
 * with its locale.
 */
export function installApp(app: App, router: Router): App {
  return app.use(createPinia()).use(router).use(toolkit, { locale: zhCn })
}
