import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import ApiClientSetup from '../../src/components/ApiClientSetup.vue'
import type { ApiClientConfig, ApiFrpClient } from '../../src/types/records'
import { client, clientConfig, proxy } from '../support/fixtures'
import { toolkit } from '../../src/toolkit'

type Props = { visible: boolean; client: ApiFrpClient | null; mode: 'create' | 'update'; existingConfig: ApiClientConfig | null }

async function openDialog(over: Partial<Props> = {}) {
  const w = mount(ApiClientSetup, {
    props: { visible: true, client: client(), mode: 'create', existingConfig: null, ...over },
    attachTo: document.body,
    global: { plugins: [toolkit] },
  })
  await flushPromises()
  return w
}

type W = Awaited<ReturnType<typeof openDialog>>
const rows = (w: W) => w.findAll('.proxy-mapping-row')
const primary = (w: W) => w.find('.el-dialog__footer .el-button--primary')
const nameInput = (w: W) => w.find('input[placeholder="为该隧道命名"]')
const ipInput = (w: W, row: number) => rows(w)[row].find('input[placeholder="本地 IP"]')
const portInput = (w: W, row: number) => rows(w)[row].find('.el-input-number input')

async function typePort(w: W, row: number, value: string) {
  const input = portInput(w, row)
  await input.setValue(value)
  await input.trigger('change')
  await flushPromises()
}

afterEach(() => {
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('ApiClientSetup view', () => {
  it('create mode: title, name and auto-start fields, one row per active proxy', async () => {
    const w = await openDialog({ client: client({ proxies: [proxy(), proxy({ id: 9, status: 0 })] }) })
    expect(w.find('.el-dialog__title').text()).toBe('创建隧道')
    expect(w.findAll('.el-form-item__label').map((l) => l.text())).toEqual(['隧道名称', '自动启动'])
    expect(w.find('.el-switch').text()).toContain('创建后自动启动')
    expect(w.find('.el-switch').text()).toContain('手动启动')
    expect(w.find('.el-divider').text()).toBe('代理映射配置')
    expect(rows(w)).toHaveLength(1)
    const info = rows(w)[0].find('.proxy-mapping-row__info')
    expect(info.find('.el-tag').text()).toBe('TCP')
    expect(info.find('.el-tag').classes()).toContain('el-tag--info')
    expect(info.find('.proxy-name').text()).toBe('ssh')
    expect(info.find('.proxy-port').text()).toBe('公网端口: 6000')
    expect(w.findAll('.el-dialog__footer button').map((b) => b.text())).toEqual(['取消', '创建'])
  })

  it('update mode: its own title, no name or auto-start field, the button reads 保存', async () => {
    const w = await openDialog({ mode: 'update' })
    expect(w.find('.el-dialog__title').text()).toBe('编辑本地映射')
    expect(w.findAll('.el-form-item')).toHaveLength(0)
    expect(primary(w).text()).toBe('保存')
  })

  it('starts from defaults: the server name, manual start, 127.0.0.1 and no port ("跳过")', async () => {
    const w = await openDialog()
    expect((nameInput(w).element as HTMLInputElement).value).toBe('香港节点')
    expect(w.find('.el-switch').classes()).not.toContain('is-checked')
    expect(rows(w).map((_, i) => (ipInput(w, i).element as HTMLInputElement).value)).toEqual(['127.0.0.1', '127.0.0.1'])
    expect(rows(w).map((r) => r.find('.skip-hint').text())).toEqual(['跳过', '跳过'])
    expect(primary(w).attributes('disabled')).toBeDefined()
  })

  it('starts from the saved mappings, in create mode too', async () => {
    const w = await openDialog({ existingConfig: clientConfig() })
    expect((ipInput(w, 0).element as HTMLInputElement).value).toBe('192.168.1.2')
    expect((portInput(w, 0).element as HTMLInputElement).value).toBe('2222')
    expect(rows(w)[0].find('.skip-hint').exists()).toBe(false)
    expect((nameInput(w).element as HTMLInputElement).value).toBe('香港节点')
  })

  it('in update mode keeps the saved name and auto-start choice', async () => {
    vi.useFakeTimers({ now: 5000, toFake: ['Date'] })
    const w = await openDialog({ mode: 'update', existingConfig: clientConfig({ name: '我的名字', autoStart: true }) })
    await primary(w).trigger('click')
    expect(w.emitted('saved')![0][0]).toMatchObject({ name: '我的名字', autoStart: true })
  })

  it('drops the input of a dialog closed without saving', async () => {
    const w = await openDialog()
    await nameInput(w).setValue('typed')
    await typePort(w, 0, '22')
    await w.setProps({ visible: false })
    await w.setProps({ visible: true })
    await flushPromises()
    expect((nameInput(w).element as HTMLInputElement).value).toBe('香港节点')
    expect(rows(w)[0].find('.skip-hint').exists()).toBe(true)
  })

  it('cancel asks to close and saves nothing', async () => {
    const w = await openDialog()
    await w.find('.el-dialog__footer button').trigger('click')
    expect(w.emitted('update:visible')).toEqual([[false]])
    expect(w.emitted('saved')).toBeUndefined()
  })
})

describe('ApiClientSetup rules', () => {
  it.each([
    ['create', '   ', '22', false],
    ['create', 'name', '', false],
    ['create', 'name', '22', true],
    ['update', '', '22', true],
    ['update', '', '', false],
  ] as const)('%s mode, name %j, port %j: can save = %s', async (mode, name, port, enabled) => {
    const w = await openDialog({ mode })
    if (mode === 'create') await nameInput(w).setValue(name)
    if (port) await typePort(w, 0, port)
    expect(primary(w).attributes('disabled') === undefined).toBe(enabled)
  })

  it('a client whose proxies are all inactive has no rows and cannot be saved', async () => {
    const w = await openDialog({ client: client({ proxies: [proxy({ status: 0 }), proxy({ id: 2, status: 2 })] }) })
    expect(w.find('.el-divider').exists()).toBe(true)
    expect(rows(w)).toHaveLength(0)
    expect(primary(w).attributes('disabled')).toBeDefined()
  })

  it.each([
    ['0', '1'],
    ['70000', '65535'],
    ['8080', '8080'],
  ])('a port typed as %s becomes %s', async (typed, kept) => {
    const w = await openDialog()
    await typePort(w, 0, typed)
    expect((portInput(w, 0).element as HTMLInputElement).value).toBe(kept)
  })

  it('saves the mappings that have a port, in proxy order, with texts as typed', async () => {
    vi.useFakeTimers({ now: 42_000, toFake: ['Date'] })
    const w = await openDialog()
    await nameInput(w).setValue('  带空格  ')
    await ipInput(w, 0).setValue('')
    await typePort(w, 0, '22')
    await typePort(w, 1, '80')
    await typePort(w, 1, '') // emptied again: skipped
    expect(rows(w)[1].find('.skip-hint').text()).toBe('跳过')
    await w.find('.el-switch').trigger('click')
    await primary(w).trigger('click')
    expect(w.emitted('saved')).toEqual([
      [
        {
          clientId: 11,
          name: '  带空格  ',
          localMappings: [{ proxyId: 101, localIp: '', localPort: 22 }],
          autoStart: true,
          createdAt: 42_000,
          updatedAt: 42_000,
        },
      ],
    ])
    expect(w.emitted('update:visible')).toBeUndefined()
  })

  it('keeps the saved creation time', async () => {
    vi.useFakeTimers({ now: 9_000, toFake: ['Date'] })
    const w = await openDialog({ mode: 'update', existingConfig: clientConfig() })
    await primary(w).trigger('click')
    expect(w.emitted('saved')![0][0]).toMatchObject({ createdAt: 1000, updatedAt: 9_000 })
  })
})
