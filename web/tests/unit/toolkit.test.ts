import { describe, expect, it, vi } from 'vitest'
import { createApp, type Component } from 'vue'
import * as elementPlus from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import { ElMessage, ElMessageBox, frameWidgets, loadServices, toolkit } from '../../src/toolkit'

// The toolkit is installed part by part: the frame's widgets globally, every other widget by the
// component that shows it. A widget a template names that is neither renders as an unknown
// element; one imported without its style sheet draws with the browser's defaults; a service
// imported from the toolkit itself skips the first-use load and loses the app's locale. Every
// source file is held to this.
const files = import.meta.glob<string>(['../../src/**/*.{vue,ts}', '!../../src/toolkit.ts', '!../../src/toolkitServices.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})
const sources = Object.entries(files).map(([file, text]) => ({ file, text }))

const pascal = (tag: string) => tag.replace(/(^|-)([a-z])/g, (_, __, c: string) => c.toUpperCase())
const kebab = (name: string) => name.replace(/^El/, '').replace(/(?<!^)([A-Z])/g, '-$1').toLowerCase()
const importedFromToolkit = (text: string) =>
  [...text.matchAll(/import\s*\{([^}]*)\}\s*from\s*'element-plus'/g)].flatMap((m) => m[1].split(',').map((name) => name.trim()))

describe('toolkit parts', () => {
  it('registers every widget a template uses, globally for the frame or in the component itself', () => {
    const app = createApp({})
    app.use(toolkit)
    const unresolved = sources.flatMap(({ file, text }) => {
      const local = new Set(importedFromToolkit(text))
      const tags = new Set([...text.matchAll(/<(el-[a-z-]+)/g)].map((m) => m[1]))
      return [...tags].filter((tag) => app.component(pascal(tag)) === undefined && !local.has(pascal(tag))).map((tag) => `${file}: ${tag}`)
    })
    expect(unresolved).toEqual([])
    expect(frameWidgets.map((w) => (w as Component).name)).toEqual(['ElIcon'])
  })

  it('imports only widgets from the toolkit, each with its style sheet', () => {
    const imported = sources.flatMap(({ file, text }) => importedFromToolkit(text).map((name) => ({ file, name, text })))
    expect(imported.length).toBeGreaterThan(0)
    const faults = imported.flatMap(({ file, name, text }) => {
      const part = elementPlus[name as keyof typeof elementPlus] as { install?: unknown; name?: string } | undefined
      if (!part?.install || part.name !== name) return [`${file}: ${name} is not a widget`]
      return text.includes(`import 'element-plus/es/components/${kebab(name)}/style/css'`) ? [] : [`${file}: ${name} without its style`]
    })
    expect(faults).toEqual([])
  })
})

describe('toast and message box on first use', () => {
  it('delivers what was asked before they loaded, in call order, bound to the app with its locale', async () => {
    const shown: string[] = []
    vi.spyOn(elementPlus.ElMessage, 'success').mockImplementation(((text: string) => void shown.push(`success ${text}`)) as never)
    vi.spyOn(elementPlus.ElMessage, 'error').mockImplementation(((text: string) => void shown.push(`error ${text}`)) as never)
    vi.spyOn(elementPlus.ElMessageBox, 'confirm').mockImplementation(((text: string) => {
      shown.push(`confirm ${text}`)
      return Promise.resolve('confirm')
    }) as never)
    const app = createApp({})
    app.use(toolkit, { locale: zhCn })

    const asked = [ElMessage.success('one'), ElMessageBox.confirm('two?', 'title'), ElMessage.error('three')]
    expect(shown).toEqual([])
    await Promise.all(asked)
    expect(shown).toEqual(['success one', 'confirm two?', 'error three'])
    expect(await asked[1]).toBe('confirm')

    const services = await loadServices()
    for (const service of [services.ElMessage, services.ElMessageBox]) expect(service._context).toBe(app._context)
    // A later app, as every test mounts one, takes them over.
    const next = createApp({})
    next.use(toolkit, { locale: zhCn })
    expect(services.ElMessageBox._context).toBe(next._context)
  })
})
