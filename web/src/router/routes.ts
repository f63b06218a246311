import type { RouteRecordRaw } from 'vue-router'

// Each page is its own chunk, fetched the first time its route is entered.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/tunnel' },
  { path: '/tunnel', name: 'Tunnel', component: () => import('../views/Tunnel.vue') },
  { path: '/api-clients', name: 'ApiClients', component: () => import('../views/ApiClients.vue') },
  { path: '/settings', name: 'Settings', component: () => import('../views/Settings.vue') },
]
