// Texts cut to a length the page can draw. Only what is shown is cut; the whole text stays with
// its owner (the store, the native side), so a 10 MB log line or a 50 MB error text costs the
// page no more than a short one.

/** `text` itself when it has at most `limit` UTF-16 units; else its head, never half a pair, and `mark`. */
export function cutText(text: string, limit: number, mark = '…'): string {
  if (text.length <= limit) return text
  const last = text.charCodeAt(limit - 1)
  const end = last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit
  return text.slice(0, end) + mark
}
