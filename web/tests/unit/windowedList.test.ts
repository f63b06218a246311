import { describe, expect, it } from 'vitest'
import { windowOf } from '../../src/composables/useWindowedList'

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
