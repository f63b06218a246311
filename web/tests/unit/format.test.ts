import { describe, expect, it } from 'vitest'
import { formatDate, formatElapsed, formatTime, untilElapsedChanges } from '../../src/utils/format'
import { makerTokenPageUrl } from '../../src/utils/links'
import { describeRejection } from '../../src/api/errors'
import { cutText } from '../../src/utils/cutText'

describe('zh-CN dates and times', () => {
  it.each([
    [new Date(2025, 2, 7, 23, 59), '2025/3/7'],
    [new Date(2024, 11, 31, 0, 0), '2024/12/31'],
  ])('formatDate(%s) = %s (local date, no leading zeros)', (date, text) => {
    expect(formatDate(date.getTime())).toBe(text)
  })

  it.each([
    [new Date(2025, 2, 7, 0, 5, 7), '00:05:07'],
    [new Date(2025, 2, 7, 13, 0, 0), '13:00:00'],
    [new Date(2025, 2, 7, 23, 59, 59), '23:59:59'],
  ])('formatTime(%s) = %s (24-hour clock, two digits)', (date, text) => {
    expect(formatTime(date.getTime())).toBe(text)
  })

  it("writes dates and times exactly as the zh-CN locale's formatters do", () => {
    const date = new Intl.DateTimeFormat('zh-CN')
    const time = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' })
    // Every 7 h 13 min 17 s over two years: each hour, minute and second, every day and month.
    const step = (7 * 3600 + 13 * 60 + 17) * 1000
    const faults: string[] = []
    for (let ms = new Date(2024, 0, 1).getTime(); ms < new Date(2026, 0, 1).getTime(); ms += step) {
      if (formatDate(ms) !== date.format(ms)) faults.push(`${formatDate(ms)} / ${date.format(ms)}`)
      if (formatTime(ms) !== time.format(ms)) faults.push(`${formatTime(ms)} / ${time.format(ms)}`)
    }
    expect(faults).toEqual([])
  })

  it.each([
    [0, '0秒'],
    [59_999, '59秒'],
    [60_000, '1分钟'],
    [3_599_000, '59分钟'],
    [3_600_000, '1小时0分'],
    [(2 * 3600 + 3 * 60 + 59) * 1000, '2小时3分'],
    [-5_000, '0秒'],
  ])('formatElapsed(%i) = %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text)
  })

  it.each([
    [0, 1000],
    [58_300, 700],
    [59_999, 1],
    [60_000, 60_000],
    [61_000, 59_000],
    [3_659_000, 1000],
    [-5_000, 6_000],
  ])('formatElapsed(%i) next changes %i ms later', (ms, wait) => {
    expect(untilElapsedChanges(ms)).toBe(wait)
    expect(formatElapsed(ms + wait)).not.toBe(formatElapsed(ms + wait - 1))
  })
})

describe('outside links', () => {
  it.each([
    [undefined, 'https://www.qelvo.example/frps-manager.htm'],
    ['', 'https://www.qelvo.example/frps-manager.htm'],
    ['https://maker.test', 'https://maker.test/frps-manager.htm'],
    ['https://maker.test/', 'https://maker.test/frps-manager.htm'],
  ])('the token page for site %j is %s', (site, url) => {
    expect(makerTokenPageUrl(site)).toBe(url)
  })
})

describe('describeRejection', () => {
  it.each([
    ['frpc 路径未设置', 'frpc 路径未设置'],
    ['', ''],
    [new Error('m'), 'm'],
    [new Error(''), 'fallback'],
    [{ message: 42 }, 'fallback'],
    [undefined, 'fallback'],
  ])('%j reads %j', (reason, text) => {
    expect(describeRejection(reason, 'fallback')).toBe(text)
  })
})

describe('cutText', () => {
  const face = '\u{1F600}' // one character, two UTF-16 units
  it.each([
    ['short text unchanged', 'abc', 5, 'abc'],
    ['exactly the limit unchanged', 'abcde', 5, 'abcde'],
    ['over the limit: head and mark', 'abcdef', 5, 'abcde…'],
    ['CJK counted per character', '余额不足，请充值', 4, '余额不足…'],
    ['a pair across the limit is left out whole', `abcd${face}f`, 5, 'abcd…'],
    ['a pair just inside the limit is kept whole', `abc${face}f`, 5, `abc${face}…`],
    ['a pair that ends the text at the limit is whole', `abc${face}`, 5, `abc${face}`],
  ])('%s', (_, text, limit, shown) => {
    expect(cutText(text, limit)).toBe(shown)
  })
})
