// Geometry of a long, growing log shown through a small window. Lines are grouped in blocks of a
// fixed number of rows; a block is either rendered (and then measured, since long lines wrap) or
// stood in for by its measured or estimated height. Offsets are sums over the measured blocks
// only (the others are rows times the estimate), and the block at an offset is found by halving,
// so a frame's queries cost the same for 400,000 lines as for 400: walked block by block, they
// took several milliseconds a frame at that size.

export interface LogWindow {
  /** First and last rendered block; last < first when nothing is rendered. */
  first: number
  last: number
  /** Heights of the space above the first and below the last rendered block. */
  before: number
  after: number
}

export const EMPTY_WINDOW: LogWindow = Object.freeze({ first: 0, last: -1, before: 0, after: 0 })

export class LogBlockLayout {
  private count = 0
  /** Measured blocks in ascending order, with their pixel height and the rows they held then. */
  private measuredBlocks: number[] = []
  private readonly measured = new Map<number, { height: number; rows: number }>()
  /** Sums of height and rows over measuredBlocks[0..i), rebuilt after a measurement. */
  private prefixHeight: number[] = [0]
  private prefixRows: number[] = [0]
  private prefixStale = false
  private sumHeight = 0
  private sumRows = 0

  constructor(
    readonly blockSize: number,
    /** Height of one unwrapped row, used until real rows have been measured. */
    private readonly baseRowHeight: number,
  ) {}

  get rows(): number {
    return this.count
  }

  get blockCount(): number {
    return Math.ceil(this.count / this.blockSize)
  }

  /** Forget everything (another list is shown). */
  reset(): void {
    this.count = 0
    this.measuredBlocks = []
    this.measured.clear()
    this.prefixStale = true
    this.sumHeight = 0
    this.sumRows = 0
  }

  /** Logs only grow; a shorter count means a new list and starts over. */
  setRows(count: number): void {
    if (count < this.count) this.reset()
    this.count = count
  }

  rowsIn(block: number): number {
    return Math.max(0, Math.min(this.blockSize, this.count - block * this.blockSize))
  }

  /** Average height of a measured row: wrapped lines make it larger than one text line. */
  rowEstimate(): number {
    return this.sumRows > 0 ? this.sumHeight / this.sumRows : this.baseRowHeight
  }

  blockHeight(block: number): number {
    const rows = this.rowsIn(block)
    const measured = this.measured.get(block)
    if (measured === undefined) return rows * this.rowEstimate()
    // Rows added to a block since it was measured are estimated.
    return measured.height + (rows - measured.rows) * this.rowEstimate()
  }

  /** Records a block's rendered height; answers whether the layout changed. */
  measure(block: number, height: number): boolean {
    const rows = this.rowsIn(block)
    if (rows === 0 || !(height > 0)) return false
    const old = this.measured.get(block)
    if (old?.height === height && old.rows === rows) return false
    if (old !== undefined) {
      this.sumHeight -= old.height
      this.sumRows -= old.rows
    } else {
      this.measuredBlocks.splice(this.measuredBefore(block), 0, block)
    }
    this.measured.set(block, { height, rows })
    this.sumHeight += height
    this.sumRows += rows
    this.prefixStale = true
    return true
  }

  /** Offset of a block's top from the top of the log. */
  offsetOf(block: number): number {
    const end = Math.max(0, Math.min(block, this.blockCount))
    if (this.prefixStale) this.rebuildPrefix()
    const n = this.measuredBefore(end)
    // Every row at the estimate, then each measured block's own height in place of its share.
    const rows = Math.min(end * this.blockSize, this.count)
    return (rows - this.prefixRows[n]) * this.rowEstimate() + this.prefixHeight[n]
  }

  /** The block that holds the given offset (the last block past the end). */
  blockAt(offset: number): number {
    const blocks = this.blockCount
    const found = this.firstEndingAfter(offset, 0)
    return found < blocks ? found : Math.max(0, blocks - 1)
  }

  totalHeight(): number {
    return this.offsetOf(this.blockCount)
  }

  /** The blocks that cover [top - overscan, top + viewport + overscan]. */
  windowAt(top: number, viewport: number, overscan: number): LogWindow {
    const blocks = this.blockCount
    if (blocks === 0) return EMPTY_WINDOW
    const from = Math.max(0, top - overscan)
    const to = top + viewport + overscan
    const total = this.totalHeight()
    let first = this.firstEndingAfter(from, 0)
    let last: number
    if (first >= blocks) {
      // Past the end (the log was cut short under a stale offset): show the last block.
      first = last = blocks - 1
    } else {
      // The first block that reaches `to`, else the last one.
      last = Math.min(this.firstEndingAfter(to, first, true), blocks - 1)
    }
    return { first, last, before: this.offsetOf(first), after: total - this.offsetOf(last + 1) }
  }

  /** The window that shows the end of the log. */
  windowAtEnd(viewport: number, overscan: number): LogWindow {
    return this.windowAt(Math.max(0, this.totalHeight() - viewport), viewport, overscan)
  }

  /** How many measured blocks lie before `block`. */
  private measuredBefore(block: number): number {
    let lo = 0
    let hi = this.measuredBlocks.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (this.measuredBlocks[mid] < block) lo = mid + 1
      else hi = mid
    }
    return lo
  }

  /**
   * The first block from `from` on whose bottom lies past `offset` (or reaches it, with
   * `reaching`); blockCount when there is none. Bottoms grow with the block, so halving finds it.
   */
  private firstEndingAfter(offset: number, from: number, reaching = false): number {
    let lo = from
    let hi = this.blockCount
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      const bottom = this.offsetOf(mid + 1)
      if (reaching ? bottom >= offset : bottom > offset) hi = mid
      else lo = mid + 1
    }
    return lo
  }

  private rebuildPrefix(): void {
    const heights = [0]
    const rows = [0]
    for (const block of this.measuredBlocks) {
      const { height, rows: measuredRows } = this.measured.get(block)!
      heights.push(heights[heights.length - 1] + height)
      rows.push(rows[rows.length - 1] + measuredRows)
    }
    this.prefixHeight = heights
    this.prefixRows = rows
    this.prefixStale = false
  }
}
