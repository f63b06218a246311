// The cloud clients fetched with the user's token, and pass-through access to the locally kept
// mapping of each client.

import { defineStore } from 'pinia'
import { frpcApi } from '../api/frpcApi'
import { describeRejection } from '../api/errors'
import type { ApiClientConfig, ApiFrpClient } from '../types/records'

export const FETCH_CLIENTS_FAILED = '获取客户端列表失败'

export const useApiStore = defineStore('api', {
  state: () => ({
    clients: [] as ApiFrpClient[],
    loading: false,
    error: null as string | null,
  }),

  actions: {
    /** Never rejects: a failure becomes `error` and an empty list. */
    async fetchClients(token: string): Promise<void> {
      this.loading = true
      this.error = null
      try {
        this.clients = await frpcApi.apiFetchClients(token)
        // A fetch that failed while this one was in flight must not leave its text behind.
        this.error = null
      } catch (err) {
        this.error = describeRejection(err, FETCH_CLIENTS_FAILED)
        this.clients = []
      } finally {
        this.loading = false
      }
    },

    getClientConfig(clientId: number): Promise<ApiClientConfig | null> {
      return frpcApi.apiGetClientConfig(clientId)
    },

    async saveClientConfig(config: ApiClientConfig): Promise<void> {
      await frpcApi.apiSaveClientConfig(config)
    },

    async deleteClientConfig(clientId: number): Promise<void> {
      await frpcApi.apiDeleteClientConfig(clientId)
    },

    clearClients(): void {
      this.clients = []
      this.error = null
    },
  },
})
