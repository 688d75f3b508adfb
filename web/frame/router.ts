// Hash routes: the document stays index.html; each view loads on its first visit.
import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/recognize' },
  { path: '/recognize', name: 'recognize', component: () => import('../recognition/RecognizeView.vue') },
  { path: '/history', name: 'history', component: () => import('../history/HistoryView.vue') },
  { path: '/result', name: 'result', component: () => import('../recognition/ResultView.vue') },
  { path: '/settings', name: 'settings', component: () => import('../settings/SettingsView.vue') },
]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
