import { afterEach, describe, expect, it } from 'vitest'
import { createSSRApp } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from '../../src/App.vue'
import { installApp } from '../../src/app'
import { render } from '../../src/prerender'
import { routes } from '../../src/router/routes'
import { installFakeShell } from '../support/fakeShell'

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__VELTRUN_IPC__
})

// The build's prerender and the page's hydration, with the framework's development checks that
// the built page goes without: they name every element, text, class, style and attribute
// (toolkit ids among them) on which the page's first render would differ from the host page.
describe('prerendered start view', () => {
  it('hydrates without a mismatch, keeping every element', async () => {
    const prerendered = await render('/')
    expect(prerendered.path).toBe('/tunnel')

    installFakeShell(window)
    document.body.innerHTML = `<div id="app">${prerendered.html}</div>`
    const root = document.getElementById('app')!
    const before = [...root.querySelectorAll('*')]
    const router = createRouter({ history: createMemoryHistory(), routes })
    const app = installApp(createSSRApp(App), router)
    const warnings: string[] = []
    app.config.warnHandler = (message) => void warnings.push(message)
    await router.push('/')
    await router.isReady()
    app.mount(root)

    expect(warnings).toEqual([])
    expect(before.filter((el) => !el.isConnected)).toEqual([])
    expect(root.querySelectorAll('*')).toHaveLength(before.length)
    app.unmount()
  })
})
