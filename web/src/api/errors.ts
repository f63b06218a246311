/**
 * The text a view shows for a rejection: the rejection itself when it is a text (our native
 * commands reject with plain texts), otherwise its non-empty `message`, otherwise the fallback.
 */
export function describeRejection(reason: unknown, fallback: string): string {
  if (typeof reason === 'string') return reason
  if (reason !== null && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message
    if (typeof message === 'string' && message !== '') return message
  }
  return fallback
}
