// The start-up benchmark's floor: everything the front end's entry installs (the framework, its
// router, the store library, the toolkit with its styles and locale, the global styles), with one
// box in the sidebar's colour mounted instead of the frame. Served by the bare web view, it
// tells what the stack costs before any of the app's own pages, stores or commands run.
import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import { toolkit } from '../../src/toolkit'
import { router } from '../../src/router'
import '../../src/styles/global.css'

const sidebar = 'position:fixed;left:0;top:0;bottom:0;width:200px;background:#1d1e1f'
const app = createApp({ render: () => h('div', { style: sidebar }) })
app.use(createPinia())
app.use(router)
app.use(toolkit, { locale: zhCn })
app.mount('#app')
