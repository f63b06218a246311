import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import Settings from '../../src/views/Settings.vue'
import { useApiStore } from '../../src/stores/api'
import { makerTokenPageUrl } from '../../src/utils/links'
import { installFakeShell, type FakeSeed, type FakeShell } from '../support/fakeShell'
import { client, deferred } from '../support/fixtures'
import { mountWithApp, settle } from '../support/mount'
import { spyOnToasts, type Toasts } from '../support/toasts'

let shell: FakeShell
const stored = { frpcPath: '/stored/frpc', minimizeToTray: true, frpToken: 'tok' }
const base: FakeSeed = { settings: stored, clients: [client()] }

function setup(seed: FakeSeed = base) {
  shell = installFakeShell(window, seed)
}

async function visit() {
  const mounted = await mountWithApp(Settings, { path: '/settings' })
  await settle()
  return mounted
}

type W = Awaited<ReturnType<typeof visit>>['wrapper']
const pathField = (w: W) => w.find<HTMLInputElement>('.frpc-path-row input')
const rowButtons = (w: W) => w.findAll('.frpc-path-row button').map((b) => b.text())
const hints = (w: W) => w.findAll('.setting-hint').map((h) => h.text())
const statusTag = (w: W) => w.findAll('.el-form-item')[1].find('.el-tag')
const saves = () => shell.calls.filter((c) => c.cmd === 'settings_save').map((c) => c.args.settings)

let success: Toasts['success']

beforeEach(() => {
  success = spyOnToasts().success
})

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__VELTRUN_IPC__
})

describe('view', () => {
  it('before the first answer shows the initial state', async () => {
    setup()
    shell.override('frpc_resolve_bundled', () => new Promise(() => {}))
    const { wrapper } = await visit()
    expect(pathField(wrapper).element.value).toBe('')
    expect(pathField(wrapper).attributes('placeholder')).toBe('已内置 frpc，无需手动下载')
    expect(pathField(wrapper).attributes('readonly')).toBeDefined()
    expect(rowButtons(wrapper)).toEqual(['浏览'])
    expect(hints(wrapper)).toEqual(['下载 frpc： GitHub Releases', '关闭窗口时：隐藏到系统托盘继续运行', '获取 token： FRP 服务管理'])
    const release = wrapper.find('a[href="https://github.com/fatedier/frp/releases"]')
    expect(release.attributes('target')).toBe('_blank')
    expect(release.text()).toBe('GitHub Releases')
    expect(statusTag(wrapper).classes()).toContain('el-tag--danger')
    expect(statusTag(wrapper).text()).toBe('frpc 未配置，请下载或选择可执行文件')
    expect(wrapper.find('.el-switch').classes()).toContain('is-checked')
    expect(wrapper.find<HTMLInputElement>('input[type="password"]').element.value).toBe('')
  })

  it('lays out two cards with their headers, labels and fields', async () => {
    setup()
    const { wrapper } = await visit()
    expect(wrapper.findAll('.el-card__header').map((h) => h.text())).toEqual(['Veltrun设置', '云端配置'])
    expect(wrapper.findAll('.el-form-item__label').map((l) => l.text())).toEqual(['frpc 路径', '当前状态', '关闭行为', 'frp_token'])
    expect(wrapper.find('.el-switch').text()).toBe('直接退出最小化到托盘')
    const token = wrapper.find('input[type="password"]')
    expect(token.attributes('placeholder')).toBe('输入您的 frp_token')
    expect(wrapper.find('.el-input__password').exists()).toBe(true)
    const link = wrapper.find(`a[href="${makerTokenPageUrl()}"]`)
    expect(link.attributes('target')).toBe('_blank')
    expect(link.text()).toBe('FRP 服务管理')
    expect(wrapper.findAll('.el-card')[1].find('.el-button--primary').text()).toBe('保存 API 设置')
  })

  it('a link click is handed to the shell to open in the system browser', async () => {
    setup()
    const { wrapper } = await visit()
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    wrapper.find('a[href^="https://github.com"] span').element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    await settle()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'plugin:shell|open', args: { path: 'https://github.com/fatedier/frp/releases' } })
  })
})

describe('load', () => {
  it('asks in order, then shows the path, readiness and the stored settings', async () => {
    setup({ ...base, frpcPath: '/stored/frpc', existingPaths: ['/stored/frpc'], settings: { ...stored, minimizeToTray: false } })
    const { wrapper } = await visit()
    expect(shell.names()).toEqual(['frpc_resolve_bundled', 'frpc_get_path', 'frpc_check_binary', 'settings_get'])
    expect(pathField(wrapper).element.value).toBe('/stored/frpc')
    expect(statusTag(wrapper).text()).toBe('frpc 已配置')
    expect(statusTag(wrapper).classes()).toContain('el-tag--success')
    expect(wrapper.find('.el-switch').classes()).not.toContain('is-checked')
    expect(hints(wrapper)[1]).toBe('关闭窗口时：直接退出应用')
    expect(wrapper.find<HTMLInputElement>('input[type="password"]').element.value).toBe('tok')
  })

  it('with no path in use but a shipped frpc: uses it for this run, settings.json untouched', async () => {
    setup({ ...base, bundledPath: '/app/binaries/qelvo_frpc_win-x86' })
    const { wrapper } = await visit()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'frpc_set_path', args: { path: '/app/binaries/qelvo_frpc_win-x86' } })
    expect(shell.names().filter((n) => n === 'frpc_check_binary')).toHaveLength(1)
    expect(pathField(wrapper).element.value).toBe('/app/binaries/qelvo_frpc_win-x86')
    expect(statusTag(wrapper).text()).toBe('frpc 已配置')
    expect(rowButtons(wrapper)).toEqual(['浏览'])
    expect(hints(wrapper)[0]).toBe('已内置 frpc：/app/binaries/qelvo_frpc_win-x86')
    expect(wrapper.find('.setting-hint code').text()).toBe('/app/binaries/qelvo_frpc_win-x86')
    expect(saves()).toEqual([])
  })

  it('when the settings cannot be read: switch on, token empty, no path switch, and no save overwrites them', async () => {
    setup({ ...base, bundledPath: '/b/frpc' })
    shell.override('settings_get', () => {
      throw 'expected value at line 1 column 1'
    })
    const { wrapper, reported } = await visit()
    expect(reported).toEqual(['expected value at line 1 column 1'])
    expect(shell.names()).not.toContain('frpc_set_path')
    expect(wrapper.find('.el-switch').classes()).toContain('is-checked')
    await wrapper.find('.el-switch').trigger('click')
    await settle()
    expect(saves()).toEqual([])
    expect(success).not.toHaveBeenCalled()
  })

  it('a load stopped before the settings were read refuses to save the initial values', async () => {
    setup()
    shell.override('frpc_get_path', () => {
      throw 'poisoned lock: another task failed inside'
    })
    const { wrapper, reported } = await visit()
    await wrapper.findAll('.el-card')[1].find('.el-button--primary').trigger('click')
    await settle()
    expect(saves()).toEqual([])
    expect(success).not.toHaveBeenCalled()
    expect(reported).toHaveLength(2)
  })
})

describe('actions', () => {
  it('the switch saves the whole record at once and says what it did', async () => {
    setup()
    const { wrapper } = await visit()
    await wrapper.find('.el-switch').trigger('click')
    expect(hints(wrapper)[1]).toBe('关闭窗口时：直接退出应用')
    await settle()
    expect(saves()).toEqual([{ frpcPath: '', minimizeToTray: false, frpToken: 'tok' }])
    expect(success).toHaveBeenLastCalledWith('已切换为关闭时直接退出')
    await wrapper.find('.el-switch').trigger('click')
    await settle()
    expect(saves()[1].minimizeToTray).toBe(true)
    expect(success).toHaveBeenLastCalledWith('已切换为最小化到托盘')
  })

  it('"使用内置" shows while the path differs from the shipped one and switches for this run only', async () => {
    setup({ ...base, frpcPath: '/other/frpc', bundledPath: '/b/frpc' })
    const { wrapper } = await visit()
    expect(rowButtons(wrapper)).toEqual(['使用内置', '浏览'])
    await wrapper.find('.frpc-path-row button').trigger('click')
    await settle()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'frpc_set_path', args: { path: '/b/frpc' } })
    expect(success).toHaveBeenCalledWith('已切换为内置 frpc')
    expect(rowButtons(wrapper)).toEqual(['浏览'])
    expect(statusTag(wrapper).text()).toBe('frpc 已配置')
    expect(saves()).toEqual([])
  })

  it('"浏览" cancelled changes nothing', async () => {
    setup({ ...base, frpcPath: '/stored/frpc' })
    const { wrapper } = await visit()
    shell.calls.length = 0
    await wrapper.findAll('.frpc-path-row button').at(-1)!.trigger('click')
    await settle()
    expect(shell.names()).toEqual(['plugin:dialog|open'])
    expect(pathField(wrapper).element.value).toBe('/stored/frpc')
    expect(success).not.toHaveBeenCalled()
  })

  it('"浏览" with a file: path in use, readiness, then the whole record saved', async () => {
    setup({ ...base, dialogPath: '/picked/frpc', existingPaths: ['/picked/frpc'] })
    const { wrapper } = await visit()
    shell.calls.length = 0
    await wrapper.findAll('.frpc-path-row button').at(-1)!.trigger('click')
    await settle()
    expect(shell.names()).toEqual(['plugin:dialog|open', 'frpc_set_path', 'frpc_check_binary', 'settings_get', 'settings_save'])
    expect(saves()).toEqual([{ frpcPath: '/picked/frpc', minimizeToTray: true, frpToken: 'tok' }])
    expect(pathField(wrapper).element.value).toBe('/picked/frpc')
    expect(success).toHaveBeenCalledWith('frpc 路径已设置')
  })

  it('"浏览" whose save fails keeps the new path shown, without the toast', async () => {
    setup({ ...base, dialogPath: '/picked/frpc' })
    const { wrapper, reported } = await visit()
    shell.override('settings_save', () => {
      throw 'Access is denied. (os error 5)'
    })
    await wrapper.findAll('.frpc-path-row button').at(-1)!.trigger('click')
    await settle()
    expect(pathField(wrapper).element.value).toBe('/picked/frpc')
    expect(success).not.toHaveBeenCalled()
    expect(reported).toEqual(['Access is denied. (os error 5)'])
  })

  it('"保存 API 设置" with an empty token stores no token and empties the client list', async () => {
    setup()
    const { wrapper } = await visit()
    const api = useApiStore()
    api.clients = [client()]
    api.error = 'old'
    await wrapper.find('input[type="password"]').setValue('')
    await wrapper.findAll('.el-card')[1].find('.el-button--primary').trigger('click')
    await settle()
    expect(saves()).toHaveLength(1)
    expect(saves()[0]).not.toHaveProperty('frpToken')
    expect(saves()[0]).not.toHaveProperty('frpTokenUnreadable')
    expect(shell.state.settings.frpToken).toBeNull()
    expect(api.clients).toEqual([])
    expect(api.error).toBeNull()
    expect(shell.names()).not.toContain('api_fetch_clients')
    expect(success).toHaveBeenCalledWith('API 设置已保存')
  })

  it.each([
    ['works', null],
    ['fails', 'API 请求失败: timed out'],
  ])('"保存 API 设置" with a token toasts only once the fetch settled (fetch %s)', async (_, failure) => {
    setup()
    const { wrapper } = await visit()
    const held = deferred()
    shell.override('api_fetch_clients', () => held.promise)
    await wrapper.find('input[type="password"]').setValue(' new token ')
    await wrapper.findAll('.el-card')[1].find('.el-button--primary').trigger('click')
    await settle()
    expect(saves()).toEqual([{ frpcPath: '', minimizeToTray: true, frpToken: ' new token ' }])
    expect(shell.calls.at(-1)).toEqual({ cmd: 'api_fetch_clients', args: { token: ' new token ' } })
    expect(success).not.toHaveBeenCalled()
    if (failure) held.reject(failure)
    else held.resolve([client()])
    await settle()
    expect(success).toHaveBeenCalledWith('API 设置已保存')
    expect(useApiStore().error).toBe(failure)
  })
})

describe('a stored token that cannot be read now', () => {
  const unreadable = { frpcPath: '', minimizeToTray: true, frpToken: null, frpTokenUnreadable: true }
  const hint = '已保存的 token 暂时无法读取（系统密钥环可能已锁定）；不修改此项，保存时会保留它'
  const tokenField = (w: W) => w.find<HTMLInputElement>('input[type="password"]')

  it('shows an empty field with word of it, and a save that leaves the field alone keeps it', async () => {
    setup({ ...base, settings: unreadable })
    const { wrapper } = await visit()
    expect(tokenField(wrapper).element.value).toBe('')
    expect(hints(wrapper)).toContain(hint)
    await wrapper.find('.el-switch').trigger('click')
    await settle()
    expect(saves()).toEqual([{ frpcPath: '', minimizeToTray: false, frpTokenUnreadable: true }])
    expect(shell.state.settings).toEqual({ ...unreadable, minimizeToTray: false })
    await wrapper.findAll('.el-card')[1].find('.el-button--primary').trigger('click')
    await settle()
    expect(saves()[1]).toEqual({ frpcPath: '', minimizeToTray: false, frpTokenUnreadable: true })
    expect(hints(wrapper)).toContain(hint)
  })

  it.each<[string, string[], { frpToken?: string }]>([
    ['types a new one', ['new-token'], { frpToken: 'new-token' }],
    ['empties the field', ['x', ''], {}],
  ])('once the user %s, the field decides', async (_, typed, sent) => {
    setup({ ...base, settings: unreadable })
    const { wrapper } = await visit()
    for (const text of typed) await tokenField(wrapper).setValue(text)
    expect(hints(wrapper)).not.toContain(hint)
    await wrapper.findAll('.el-card')[1].find('.el-button--primary').trigger('click')
    await settle()
    expect(saves()).toEqual([{ frpcPath: '', minimizeToTray: true, ...sent }])
    expect(shell.state.settings).toEqual({ frpcPath: '', minimizeToTray: true, frpToken: sent.frpToken ?? null })
  })
})
