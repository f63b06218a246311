import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, onMounted, ref, type PropType } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { useWindowedList, windowOf } from '../../src/composables/useWindowedList'

describe('windowOf', () => {
  // Ten items of 100px with 10px between them: item i spans [110 i, 110 i + 100].
  const ten = Array(10).fill(100)

  it.each([
    ['at the top', 0, 250, 0, { first: 0, last: 2, before: 0, after: 7 * 110 }],
    ['mid-way, the overscan on both sides', 400, 200, 100, { first: 2, last: 6, before: 220, after: 3 * 110 }],
    ['with the top in a gap', 105, 100, 0, { first: 1, last: 1, before: 110, after: 8 * 110 }],
    ['at the end', 900, 500, 0, { first: 8, last: 9, before: 880, after: 0 }],
    ['past the end (a list grown shorter)', 5000, 200, 0, { first: 9, last: 9, before: 990, after: 0 }],
  ])('%s', (_, top, viewport, overscan, window) => {
    expect(windowOf(ten, 10, top, viewport, overscan)).toEqual(window)
  })

  it('stands in for the items around it with their own heights', () => {
    expect(windowOf([50, 300, 20, 80], 10, 370, 10, 0)).toEqual({ first: 2, last: 2, before: 370, after: 90 })
  })

  it('renders nothing of an empty list', () => {
    expect(windowOf([], 10, 0, 500, 100)).toEqual({ first: 0, last: -1, before: 0, after: 0 })
  })
})

describe('useWindowedList', () => {
  // A list that appears with its first items, below a 300px header in a scrolling area that
  // shows 200px of it, in a window 1,000px high: the area shows the header alone, so one item
  // (the window reaches the top of the list) is all the list must render.
  const Harness = defineComponent({
    props: { items: { type: Array as PropType<string[]>, required: true } },
    setup(props) {
      const list = ref<HTMLElement | null>(null)
      const { shown } = useWindowedList(list, () => props.items, (item) => item, {
        estimate: 100,
        gap: 0,
        overscan: 0,
        keepFocusedWithin: 0,
      })
      return () =>
        h('div', { class: 'area', style: 'overflow-y: auto' }, [
          h('div', { style: 'height: 300px' }),
          props.items.length > 0 ? h('div', { ref: list }, shown.value.map((item) => h(Item, { key: item, item }))) : null,
        ])
    },
  })
  let mounts: string[] = []
  const Item = defineComponent({
    props: { item: { type: String, required: true } },
    setup(props) {
      onMounted(() => mounts.push(props.item))
      return () => h('div', props.item)
    },
  })

  it('renders no guessed window before the list is in the page: only what its place shows', async () => {
    mounts = []
    const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top }) as DOMRect
    const restore = [
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('area') ? rect(0, 200) : this.previousElementSibling ? rect(300, 100) : rect(0, 0)
      }),
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('area') ? 200 : 0
      }),
    ]
    try {
      const wrapper = mount(Harness, { props: { items: [] }, attachTo: document.body })
      await wrapper.setProps({ items: Array.from({ length: 50 }, (_, i) => `item ${i}`) })
      await flushPromises()
      expect(mounts).toEqual(['item 0'])
      wrapper.unmount()
    } finally {
      for (const spy of restore) spy.mockRestore()
    }
  })
})
