// The primitives the desktop shell injects into every page before any page script runs.

/** The event record the shell hands to a listener's callback. */
export interface ShellEvent<T = unknown> {
  event: string
  /** The listener id that "plugin:event|listen" answered. */
  id: number
  payload: T
}

export interface VeltrunIpc {
  /** Sends one command; rejects with the error value unchanged (a plain text for our commands). */
  invoke(cmd: string, args?: object): Promise<unknown>
  transformCallback(fn: (payload: any) => void, once?: boolean): number
  unregisterCallback(handle: number): void
  /** Stops delivery to one listener at once, before the shell is told. */
  unregisterListener(event: string, eventId: number): void
}

declare global {
  interface Window {
    __VELTRUN_IPC__?: VeltrunIpc
  }
}

/** Looked up on every call, so a page that loads before the shell is ready fails per call, not at import. */
export function shellIpc(): VeltrunIpc {
  const ipc = window.__VELTRUN_IPC__
  if (!ipc) throw new Error('shell primitives (window.__VELTRUN_IPC__) are missing')
  return ipc
}

export function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  try {
    return shellIpc().invoke(cmd, args) as Promise<T>
  } catch (err) {
    return Promise.reject(err)
  }
}
