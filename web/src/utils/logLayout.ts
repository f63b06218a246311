// Geometry of a long, growing log shown through a small window. Lines are grouped in blocks of a
// fixed number of rows; a block is either rendered (and then measured, since long lines wrap) or
// stood in for by its measured or estimated height. Every query is linear in the number of
// blocks, which stays small (2,000 for 100,000 lines), so nothing here grows with the lines.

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
  /** Measured pixel height of a block and how many rows it held then; undefined = never measured. */
  private readonly measuredHeight: (number | undefined)[] = []
  private readonly measuredRows: number[] = []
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
    this.measuredHeight.length = 0
    this.measuredRows.length = 0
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
    const measured = this.measuredHeight[block]
    if (measured === undefined) return rows * this.rowEstimate()
    // Rows added to a block since it was measured are estimated.
    return measured + (rows - this.measuredRows[block]) * this.rowEstimate()
  }

  /** Records a block's rendered height; answers whether the layout changed. */
  measure(block: number, height: number): boolean {
    const rows = this.rowsIn(block)
    if (rows === 0 || !(height > 0)) return false
    const old = this.measuredHeight[block]
    if (old === height && this.measuredRows[block] === rows) return false
    if (old !== undefined) {
      this.sumHeight -= old
      this.sumRows -= this.measuredRows[block]
    }
    this.measuredHeight[block] = height
    this.measuredRows[block] = rows
    this.sumHeight += height
    this.sumRows += rows
    return true
  }

  /** Offset of a block's top from the top of the log. */
  offsetOf(block: number): number {
    let y = 0
    for (let b = 0; b < block && b < this.blockCount; b++) y += this.blockHeight(b)
    return y
  }

  /** The block that holds the given offset (the last block past the end). */
  blockAt(offset: number): number {
    const blocks = this.blockCount
    let y = 0
    for (let b = 0; b < blocks; b++) {
      y += this.blockHeight(b)
      if (y > offset) return b
    }
    return Math.max(0, blocks - 1)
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
    let y = 0
    let first = -1
    let last = blocks - 1
    let before = 0
    let end = 0
    for (let b = 0; b < blocks; b++) {
      const h = this.blockHeight(b)
      if (first < 0 && y + h > from) {
        first = b
        before = y
      }
      y += h
      if (first >= 0 && y >= to) {
        last = b
        end = y
        break
      }
      end = y
    }
    if (first < 0) {
      // Past the end (the log was cut short under a stale offset): show the last block.
      first = last = blocks - 1
      before = y - this.blockHeight(first)
      end = y
    }
    let total = end
    for (let b = last + 1; b < blocks; b++) total += this.blockHeight(b)
    return { first, last, before, after: total - end }
  }

  /** The window that shows the end of the log. */
  windowAtEnd(viewport: number, overscan: number): LogWindow {
    return this.windowAt(Math.max(0, this.totalHeight() - viewport), viewport, overscan)
  }
}
