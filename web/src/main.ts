import { createSSRApp } from 'vue'
import App from './App.vue'
import { installApp } from './app'
import { router } from './router'
import './styles/global.css'

// The host page already shows the frame and the start view as the build rendered them (see
// prerender.mjs), so that they paint before this script has run. Once the router holds the
// view, the app takes over those elements as they are; a page opened on another path draws its
// own view afresh instead.
const app = installApp(createSSRApp(App), router)
void router
  .isReady()
  .catch(() => undefined)
  .then(() => {
    const root = document.getElementById('app')!
    if (root.dataset.prerendered !== router.currentRoute.value.fullPath) root.replaceChildren()
    app.mount(root)
  })
