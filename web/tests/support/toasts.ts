import { vi } from 'vitest'
import { ElMessage } from 'element-plus'

export type Toasts = Record<'success' | 'error' | 'warning', ReturnType<typeof vi.spyOn>>

/** Spies on the toolkit's toasts and keeps them off the page (restored after each test). */
export function spyOnToasts(): Toasts {
  const quiet = () => ({ close() {} }) as never
  return {
    success: vi.spyOn(ElMessage, 'success').mockImplementation(quiet),
    error: vi.spyOn(ElMessage, 'error').mockImplementation(quiet),
    warning: vi.spyOn(ElMessage, 'warning').mockImplementation(quiet),
  }
}
