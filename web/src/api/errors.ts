import { cutText } from '../utils/cutText'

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

/** Longest error text an alert or a toast shows: a readable message is far shorter. */
export const SHOWN_ERROR_CHARS = 400

/** An error text as an alert or a toast shows it; a runaway text (a service's huge `msg`) is cut. */
export function shownError(text: string): string {
  return cutText(text, SHOWN_ERROR_CHARS)
}
