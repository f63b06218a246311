import { describe, expect, it } from 'vitest'
import { LogBlockLayout } from '../../src/utils/logLayout'

// Blocks of 10 rows, 20px a row until measured.
const layout = (rows: number) => {
  const l = new LogBlockLayout(10, 20)
  l.setRows(rows)
  return l
}

describe('LogBlockLayout', () => {
  it('estimates unmeasured blocks row by row, the last block partial', () => {
    const l = layout(25)
    expect(l.blockCount).toBe(3)
    expect([0, 1, 2].map((b) => l.blockHeight(b))).toEqual([200, 200, 100])
    expect(l.totalHeight()).toBe(500)
  })

  it.each([
    // top, viewport, overscan -> first, last, before, after
    [0, 100, 0, 0, 0, 0, 300],
    [250, 100, 0, 1, 1, 200, 100],
    [250, 100, 100, 0, 2, 0, 0],
    [480, 100, 0, 2, 2, 400, 0],
    [5000, 100, 0, 2, 2, 400, 0],
  ])('window at top %i (viewport %i, overscan %i) renders blocks %i..%i', (top, vp, over, first, last, before, after) => {
    expect(layout(25).windowAt(top, vp, over)).toEqual({ first, last, before, after })
  })

  it('the window at the end shows the last blocks', () => {
    expect(layout(1000).windowAtEnd(100, 0)).toEqual({ first: 99, last: 99, before: 19_800, after: 0 })
  })

  it('measured heights replace estimates, and unmeasured blocks use the measured row average', () => {
    const l = layout(30)
    expect(l.measure(0, 400)).toBe(true) // wrapped lines: 40px a row
    expect(l.measure(0, 400)).toBe(false)
    expect(l.blockHeight(0)).toBe(400)
    expect(l.blockHeight(1)).toBe(400)
    expect(l.offsetOf(2)).toBe(800)
    expect(l.blockAt(799)).toBe(1)
    expect(l.blockAt(800)).toBe(2)
  })

  it('offsets and windows account for blocks measured apart, in any order', () => {
    const l = layout(45)
    l.measure(3, 100)
    l.measure(1, 400) // 500px over 20 rows: 25px a row for the rest
    expect([0, 1, 2, 3, 4].map((b) => l.offsetOf(b))).toEqual([0, 250, 650, 900, 1000])
    expect(l.totalHeight()).toBe(1125)
    expect([0, 649, 650, 1124, 5000].map((y) => l.blockAt(y))).toEqual([0, 1, 2, 4, 4])
    expect(l.windowAt(700, 100, 0)).toEqual({ first: 2, last: 2, before: 650, after: 225 })
    expect(l.windowAt(600, 350, 0)).toEqual({ first: 1, last: 3, before: 250, after: 125 })
    l.setRows(48)
    expect(l.windowAtEnd(100, 0)).toEqual({ first: 4, last: 4, before: 1000, after: 0 })
    expect(l.totalHeight()).toBe(1200)
  })

  it('rows added to a measured block are estimated until it is measured again', () => {
    const l = layout(5)
    l.measure(0, 100)
    l.setRows(8)
    expect(l.blockHeight(0)).toBe(160)
  })

  it('ignores measurements of hidden blocks and of blocks that hold no rows', () => {
    const l = layout(5)
    expect(l.measure(0, 0)).toBe(false)
    expect(l.measure(3, 50)).toBe(false)
    expect(l.totalHeight()).toBe(100)
  })

  it('a shorter list starts over', () => {
    const l = layout(50)
    l.measure(0, 999)
    l.setRows(3)
    expect(l.blockHeight(0)).toBe(60)
  })

  it('an empty log has nothing to render', () => {
    expect(layout(0).windowAtEnd(400, 400)).toEqual({ first: 0, last: -1, before: 0, after: 0 })
  })
})
