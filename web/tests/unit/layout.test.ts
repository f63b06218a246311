import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import App from '../../src/App.vue'
import { installFakeShell, type FakeShell } from '../support/fakeShell'
import { flushPromises, mountWithApp, testRouter } from '../support/mount'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell(window)
})

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__VELTRUN_IPC__
})

async function openAt(path: string) {
  const router = testRouter()
  const mounted = await mountWithApp(App, { router, path })
  await vi.waitFor(() => expect(mounted.wrapper.find('.app-layout__content').exists()).toBe(true))
  await flushPromises()
  return mounted
}

const activeItem = (w: Awaited<ReturnType<typeof openAt>>['wrapper']) =>
  w.findAll('.el-menu-item.is-active').map((i) => i.text())
const title = (w: Awaited<ReturnType<typeof openAt>>['wrapper']) => w.find('.app-header__title').text()

describe('frame', () => {
  it('opens "/" as the tunnel view with its highlight and title', async () => {
    const { wrapper, router } = await openAt('/')
    expect(router.currentRoute.value.fullPath).toBe('/tunnel')
    expect(activeItem(wrapper)).toEqual(['隧道管理'])
    expect(title(wrapper)).toBe('隧道管理')
    expect(wrapper.find('.app-layout__content .tunnel-page').exists()).toBe(true)
  })

  it.each([
    ['/tunnel', ['隧道管理'], '隧道管理', '.tunnel-page'],
    ['/api-clients', ['云端配置'], 'Veltrun', '.api-clients-page'],
    ['/settings', ['设置'], '设置', '.settings-page'],
    ['/nowhere', [], 'Veltrun', null],
  ])('at %s highlights %j, titles "%s" and shows its page', async (path, active, header, page) => {
    const { wrapper } = await openAt(path)
    expect(activeItem(wrapper)).toEqual(active)
    expect(title(wrapper)).toBe(header)
    if (page) expect(wrapper.find(page).exists()).toBe(true)
    else expect(wrapper.find('.app-layout__content').element.children).toHaveLength(0)
  })

  it('lays out the sidebar: logo, then the three items with their icons', async () => {
    const { wrapper } = await openAt('/tunnel')
    const sidebar = wrapper.find('.sidebar')
    expect(sidebar.classes()).toEqual(['sidebar', 'titlebar-drag'])
    expect(sidebar.find('.sidebar__logo').classes()).toContain('titlebar-no-drag')
    expect(sidebar.find('.sidebar__logo').text()).toBe('Veltrun')
    expect(sidebar.find('.sidebar__menu').classes()).toContain('titlebar-no-drag')
    expect(sidebar.findAll('.el-menu-item').map((i) => i.text())).toEqual(['隧道管理', '云端配置', '设置'])
    expect(sidebar.findAll('.el-menu-item svg')).toHaveLength(3)
    expect(wrapper.find('.app-header').classes()).toEqual(['app-header', 'titlebar-drag'])
    expect(wrapper.find('.app-header__title').classes()).toContain('titlebar-no-drag')
  })

  it('menu selection navigates; choosing the current view again does not mount it again', async () => {
    const { wrapper, router } = await openAt('/tunnel')
    const checks = () => shell.names().filter((n) => n === 'frpc_check_binary').length
    expect(checks()).toBe(1)
    await wrapper.findAll('.el-menu-item')[0].trigger('click')
    await flushPromises()
    expect(checks()).toBe(1)

    await wrapper.findAll('.el-menu-item')[2].trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'))
    await flushPromises()
    expect(activeItem(wrapper)).toEqual(['设置'])
    expect(title(wrapper)).toBe('设置')
  })

  it.each([
    ['Enter', 'enter'],
    ['Space', 'space'],
  ])('a focused menu item chosen with %s navigates; other keys do nothing', async (_, key) => {
    const { wrapper, router } = await openAt('/tunnel')
    const menu = wrapper.find('.sidebar__menu')
    expect(menu.attributes('role')).toBe('menubar')
    const items = wrapper.findAll('.el-menu-item')
    expect(items.map((i) => [i.attributes('role'), i.attributes('tabindex')])).toEqual(Array(3).fill(['menuitem', '0']))
    await items[1].trigger('keydown', { key: 'a' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/tunnel')
    await items[1].trigger(`keydown.${key}`)
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/api-clients'))
    await flushPromises()
    expect(activeItem(wrapper)).toEqual(['云端配置'])
  })

  it('keeps highlight and title in step with page navigation and history steps', async () => {
    const { wrapper, router } = await openAt('/tunnel')
    await wrapper.find('.tunnel-page__empty .el-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/api-clients'))
    await flushPromises()
    expect(activeItem(wrapper)).toEqual(['云端配置'])
    expect(title(wrapper)).toBe('Veltrun')

    router.back()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/tunnel'))
    await flushPromises()
    expect(activeItem(wrapper)).toEqual(['隧道管理'])
    expect(title(wrapper)).toBe('隧道管理')

    router.forward()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/api-clients'))
    await flushPromises()
    expect(activeItem(wrapper)).toEqual(['云端配置'])
  })
})
