// Who is signed in: the account token and the user record.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiClient, ApiError, readToken, writeToken } from './apiClient'
import type { AccountUser } from './types'

let preloaded: Promise<string | null> | null = null
let preloadedValue: { token: string | null } | null = null

/**
 * Reads the token store ahead of the store's creation, so that the store starts with the token in hand
 * (the page entry awaits it before mounting). Without it the store reads the token itself when created.
 */
export function preloadToken(): Promise<string | null> {
  preloaded ??= readToken().then((token) => {
    preloadedValue = { token }
    return token
  })
  return preloaded
}

function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && (error.code === 401 || error.httpStatus === 401)
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const user = ref<AccountUser | null>(null)
  const isLoggedIn = computed(() => !!token.value)

  // A token set before the read has answered wins over what the read brings.
  let touched = false
  let restored: Promise<void> = Promise.resolve()
  if (preloadedValue) token.value = preloadedValue.token || null
  else
    restored = preloadToken().then((held) => {
      if (touched || !held) return
      token.value = held
      // The shell looked for a token at its mount before this read answered: load the user now.
      void fetchMe()
    })

  function handleCallbackToken(newToken: string): void {
    touched = true
    token.value = newToken
    void writeToken(newToken)
  }

  function clearSession(): void {
    touched = true
    token.value = null
    user.value = null
    void writeToken(null)
  }

  async function fetchMe(): Promise<void> {
    await restored
    const sent = token.value
    if (!sent) {
      user.value = null
      return
    }
    console.log('[AuthStore] fetchMe calling api.me()...')
    try {
      const record = await apiClient.me()
      console.log('[AuthStore] fetchMe result:', record)
      if (token.value !== sent) return
      user.value = record ?? null
    } catch (error) {
      console.error('[AuthStore] fetchMe error:', error)
      if (token.value !== sent) return
      if (isUnauthorized(error)) clearSession()
    }
  }

  async function logout(): Promise<void> {
    await restored
    if (token.value) {
      try {
        await apiClient.logout()
      } catch {
        // the session ends here all the same
      }
    }
    clearSession()
  }

  return { token, user, isLoggedIn, restored, handleCallbackToken, clearSession, fetchMe, logout }
})
