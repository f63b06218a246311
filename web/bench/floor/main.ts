// The start-up benchmark's floor: everything the front end's entry installs (the framework, its
// router, the store library, the toolkit with its styles and locale, the global styles), with one
// box in the sidebar's colour mounted instead of the frame. Served by the bare web view, it
// tells what the stack costs before any of the app's own pages, stores or commands run. Not
// prerendered: its box paints once the entry has run.
import { createApp, h } from 'vue'
import { installApp } from '../../src/app'
import { router } from '../../src/router'
import '../../src/styles/global.css'

const sidebar = 'position:fixed;left:0;top:0;bottom:0;width:200px;background:#1d1e1f'
installApp(createApp({ render: () => h('div', { style: sidebar }) }), router).mount('#app')
