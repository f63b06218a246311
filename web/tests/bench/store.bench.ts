// Cost of taking frpc output into the tunnel store: an append must stay constant-time whatever
// the log already holds, so that 100,000 lines and 5,000 more a second stay cheap.
import { bench, describe } from 'vitest'
import { newRuntime, useTunnelStore } from '../../src/stores/tunnel'
import { freshPinia } from '../support/mount'
import { logs, tunnel } from '../support/fixtures'

function storeWith(existing: number) {
  freshPinia()
  const store = useTunnelStore()
  store.configs = [tunnel({ id: 'A' })]
  store.runtimes.A = newRuntime('A', 'running')
  for (const entry of logs(existing)) store.appendLog('A', entry)
  return store
}

const batch = logs(5_000)

describe('appendLog, 5,000 lines (one second of heavy output)', () => {
  for (const existing of [0, 100_000]) {
    let store = storeWith(existing)
    bench(
      `onto a log of ${existing} lines`,
      () => {
        for (const entry of batch) store.appendLog('A', entry)
      },
      { setup: () => void (store = storeWith(existing)), iterations: 20 },
    )
  }
})

describe('appendLogs, one frame of a fast frpc (4,000 lines)', () => {
  const frame = logs(4_000)
  for (const existing of [0, 100_000]) {
    let store = storeWith(existing)
    bench(`onto a log of ${existing} lines`, () => store.appendLogs('A', frame), {
      setup: () => void (store = storeWith(existing)),
      iterations: 20,
    })
  }
})
