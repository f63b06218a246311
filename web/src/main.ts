import { createSSRApp } from 'vue'
import App from './App.vue'
import { installApp } from './app'
import { router } from './router'
import { askForConfigsEarly } from './api/frpcApi'
import './styles/global.css'

// The host page already shows the frame and the start view as the build rendered them (see
// prerender.mjs), so that they paint before this script has run. Once the router holds the
// view, the app takes over those elements as they are; a page opened on another path draws its
// own view afresh instead.
// The page built ahead of time is the tunnel view's: its list is read while the app takes over.
if (document.getElementById('app')?.dataset.prerendered !== undefined) askForConfigsEarly()
const app = installApp(createSSRApp(App), router)
void router
  .isReady()
  .catch(() => undefined)
  .then(() => {
    const root = document.getElementById('app')!
    if (root.dataset.prerendered !== router.currentRoute.value.fullPath) root.replaceChildren()
    app.mount(root)
  })
