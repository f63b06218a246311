import { describe, expect, it } from 'vitest'
import { createApp } from 'vue'
import * as elementPlus from 'element-plus'
import { toolkit, toolkitParts } from '../../src/toolkit'

// The toolkit is installed part by part: a widget a template names, or a service a script
// imports, that the installer leaves out renders as an unknown element or loses its styles
// and locale. Every source file is held to the installed list.
const files = import.meta.glob<string>(['../../src/**/*.{vue,ts}', '!../../src/toolkit.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})
const sources = Object.entries(files).map(([file, text]) => ({ file, text }))

const pascal = (tag: string) => tag.replace(/(^|-)([a-z])/g, (_, __, c: string) => c.toUpperCase())

describe('toolkit parts', () => {
  it('registers every widget the templates use', () => {
    const app = createApp({})
    app.use(toolkit)
    const tags = new Set(sources.flatMap(({ text }) => [...text.matchAll(/<(el-[a-z-]+)/g)].map((m) => m[1])))
    expect(tags.size).toBeGreaterThan(0)
    expect([...tags].filter((tag) => app.component(pascal(tag)) === undefined)).toEqual([])
  })

  it('installs every toolkit export the scripts import', () => {
    const installed = new Set<unknown>(toolkitParts)
    const imported = sources.flatMap(({ file, text }) =>
      [...text.matchAll(/import\s*\{([^}]*)\}\s*from\s*'element-plus'/g)].flatMap((m) =>
        m[1].split(',').map((name) => ({ file, name: name.trim() })),
      ),
    )
    expect(imported.length).toBeGreaterThan(0)
    expect(imported.filter(({ name }) => !installed.has(elementPlus[name as keyof typeof elementPlus]))).toEqual([])
  })
})
