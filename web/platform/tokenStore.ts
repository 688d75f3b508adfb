// The host's protected store for the account token: one entry, or none.
import { invoke } from './bridge'

export function getToken(): Promise<string | null> {
  return invoke<string | null>('token_store.get')
}

/** Replaces the held token; null or the empty text removes it. */
export function setToken(token: string | null): Promise<void> {
  return token ? invoke<void>('token_store.set', { token }) : invoke<void>('token_store.clear')
}
