// The stored tunnels and, per tunnel, its run state and frpc output. Fed by the tunnel actions
// and by the "tunnel:status" / "tunnel:log" events, to which the store itself subscribes once.

import { defineStore } from 'pinia'
import { shallowReactive, toRaw } from 'vue'
import { frpcApi } from '../api/frpcApi'
import type {
  ApiClientConfig,
  ApiFrpClient,
  LogEntry,
  ProxyLocalMapping,
  TunnelConfig,
  TunnelRuntime,
  TunnelStatus,
} from '../types/records'
import { mappedProxies } from '../utils/cloud'
import { frameBatch } from '../utils/frameBatch'

/**
 * Which of the two event subscriptions each store holds. Kept beside the state, not in it: it is
 * no data any view shows, and a store lives as long as the front end, so its listeners do too.
 */
const subscribed = new WeakMap<object, { log: boolean; status: boolean }>()

/**
 * Runtime records that a load has made and not yet written, per store. They reach `runtimes`
 * together at the next animation frame: written one by one, each would wake the cards that show
 * it once per tunnel. An action that reads or changes a record takes them in first.
 */
const heldRecords = new WeakMap<object, Map<string, TunnelRuntime>>()

function holdRecord(store: { runtimes: Record<string, TunnelRuntime> }, runtime: TunnelRuntime): void {
  let held = heldRecords.get(store)
  if (!held) {
    held = new Map()
    heldRecords.set(store, held)
    requestAnimationFrame(() => settleRecords(store))
  }
  held.set(runtime.configId, runtime)
}

function settleRecords(store: { runtimes: Record<string, TunnelRuntime> }): void {
  const held = heldRecords.get(store)
  if (!held) return
  heldRecords.delete(store)
  for (const [id, runtime] of held) store.runtimes[id] = runtime
}

/** Entries per push call: a spread of a whole burst could exceed the engine's argument limit. */
const APPEND_CHUNK = 10_000

/**
 * A runtime record. Its log list is shallow: entries are plain records that never change, and
 * a log of a hundred thousand lines must not pay for a proxy per entry.
 */
export function newRuntime(configId: string, status: TunnelStatus, logs: LogEntry[] = []): TunnelRuntime {
  const runtime: TunnelRuntime = { configId, status, logs: shallowReactive(logs) }
  // A tunnel found running has no recorded start; its first output line is the closest mark.
  if (status === 'running' && logs.length > 0) runtime.startedAt = logs[0].timestamp
  return runtime
}

export const useTunnelStore = defineStore('tunnel', {
  state: () => ({
    configs: [] as TunnelConfig[],
    runtimes: {} as Record<string, TunnelRuntime>,
    initialized: false,
  }),

  getters: {
    /** The tunnel made from a cloud client: the first in the list, should there be several. */
    cloudTunnelOf: (state) => (clientId: number) => state.configs.find((tunnel) => tunnel.apiClientId === clientId),
  },

  actions: {
    /** Loads the list and the run state of every tunnel, once per run of the front end. */
    async loadConfigs(): Promise<void> {
      if (this.initialized) return
      const configs = await frpcApi.getConfigs()
      this.configs = configs
      try {
        for (const config of configs) {
          const status = await frpcApi.getTunnelStatus(config.id)
          const logs = await frpcApi.getTunnelLogs(config.id)
          holdRecord(this, newRuntime(config.id, status, logs))
        }
      } finally {
        // Also when a call failed: the records made so far stay.
        settleRecords(this)
      }
      this.initialized = true
    },

    async addConfig(config: TunnelConfig): Promise<void> {
      await frpcApi.addConfig(config)
      this.configs.push(config)
      this.runtimes[config.id] = newRuntime(config.id, 'stopped')
    },

    async updateConfig(id: string, data: TunnelConfig): Promise<void> {
      await frpcApi.updateConfig(id, data)
      const index = this.configs.findIndex((c) => c.id === id)
      if (index >= 0) this.configs[index] = { ...toRaw(this.configs[index]), ...data }
    },

    /** Has the cloud compose a tunnel for `client` and lists it, stopped. */
    async createCloudTunnel(client: ApiFrpClient, name: string, localMappings: ProxyLocalMapping[]): Promise<TunnelConfig> {
      const tunnel = await frpcApi.apiCreateTunnel(client, name, localMappings)
      // api_create_tunnel has stored it already: config_add would store it twice.
      this.configs.push(tunnel)
      this.runtimes[tunnel.id] = newRuntime(tunnel.id, 'stopped')
      return tunnel
    },

    /**
     * Gives the tunnel made from `client` the name and mapping of `config`, with the ini text the
     * cloud composes for them. The listed record itself changes, before config_update is sent, so
     * the views follow at once and keep it changed should that call fail. Resolves with the
     * tunnel, or with null and nothing changed when the client has no tunnel or the cloud
     * composed no ini text.
     */
    async updateCloudTunnel(client: ApiFrpClient, config: ApiClientConfig): Promise<TunnelConfig | null> {
      const tunnel = this.cloudTunnelOf(client.id)
      if (!tunnel) return null
      let composed: TunnelConfig
      try {
        // Called for the ini text it composes; the tunnel it also stores is removed again below.
        composed = await frpcApi.apiCreateTunnel(client, config.name, config.localMappings)
      } catch {
        // Without a new ini text there is nothing to write: the tunnel keeps its previous one.
        return null
      }
      await frpcApi.deleteConfig(composed.id)
      tunnel.name = config.name
      tunnel.rawIni = composed.rawIni
      tunnel.proxies = mappedProxies(client, config)
      await frpcApi.updateConfig(tunnel.id, tunnel)
      return tunnel
    },

    async deleteConfig(id: string): Promise<void> {
      settleRecords(this)
      // The status follows from the "stopped" event that frpc_stop emits.
      if (this.runtimes[id]?.status === 'running') await frpcApi.stopTunnel(id)
      await frpcApi.deleteConfig(id)
      this.configs = this.configs.filter((c) => c.id !== id)
      delete this.runtimes[id]
    },

    async startTunnel(id: string): Promise<void> {
      const config = this.configs.find((c) => c.id === id)
      if (!config) return
      settleRecords(this)
      const runtime = this.runtimes[id]
      // Shown running while the start is in flight, so the card offers stop, not a second start.
      if (runtime) {
        runtime.status = 'running'
        runtime.startedAt = Date.now()
      }
      try {
        await frpcApi.startTunnel(id, config.rawIni)
      } catch (err) {
        // A rejected start emits no status event: nothing else would ever correct the record.
        this.updateStatus(id, 'stopped')
        throw err
      }
    },

    async stopTunnel(id: string): Promise<void> {
      this.updateStatus(id, 'stopped')
      await frpcApi.stopTunnel(id)
    },

    updateStatus(id: string, status: TunnelStatus): void {
      settleRecords(this)
      const runtime = this.runtimes[id]
      if (!runtime) return
      if (status !== 'running') {
        delete runtime.startedAt
      } else if (runtime.status !== 'running' || runtime.startedAt === undefined) {
        runtime.startedAt = Date.now()
      }
      runtime.status = status
    },

    /**
     * Subscribes the store to "tunnel:log" and "tunnel:status", each once per store however often
     * it is called, so every event reaches the store once. Both registrations go out at once,
     * neither waiting for the other; one that was refused is forgotten, so a later call tries it
     * again.
     */
    listenToTunnelEvents(): void {
      const registered = subscribed.get(this) ?? { log: false, status: false }
      subscribed.set(this, registered)
      if (!registered.log) {
        registered.log = true
        frpcApi.onTunnelLog(tunnelLogReceiver(this)).catch(() => (registered.log = false))
      }
      if (!registered.status) {
        registered.status = true
        frpcApi
          .onTunnelStatus((id, status) => this.updateStatus(id, status))
          .catch(() => (registered.status = false))
      }
    },

    appendLog(id: string, entry: LogEntry): void {
      this.runtimes[id]?.logs.push(entry)
    },

    /** Appends a run of entries at once: watchers of the list see one change. */
    appendLogs(id: string, entries: LogEntry[]): void {
      const list = this.runtimes[id]?.logs
      if (!list || entries.length === 0) return
      // All but the last entry go into the plain array beneath, the last through the reactive
      // list: what follows a log follows its length, which that one push changes. Pushed one by
      // one through the reactive list, a frame's lines cost some 15 times as much.
      const raw = toRaw(list)
      const last = entries.length - 1
      for (let i = 0; i < last; i += APPEND_CHUNK) raw.push(...entries.slice(i, Math.min(i + APPEND_CHUNK, last)))
      list.push(entries[last])
    },
  },
})

/**
 * The listener of the "tunnel:log" events for `store`: the lines received within a frame's time
 * reach the logs together (frameBatch), each tunnel's in order. A plain function, not
 * an action: an action's bookkeeping would cost more than the line itself.
 */
export function tunnelLogReceiver(store: ReturnType<typeof useTunnelStore>): (id: string, entry: LogEntry) => void {
  const receive = frameBatch<{ id: string; entry: LogEntry }>((lines) => {
    const byTunnel = new Map<string, LogEntry[]>()
    for (const { id, entry } of lines) {
      const entries = byTunnel.get(id)
      if (entries) entries.push(entry)
      else byTunnel.set(id, [entry])
    }
    for (const [id, entries] of byTunnel) store.appendLogs(id, entries)
  })
  return (id, entry) => receive({ id, entry })
}
