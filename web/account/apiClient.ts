// The page's one client of the account service: HTTPS through the host, the bearer token, the envelope.
import { httpFetch } from '../platform/http'
import { getToken, setToken } from '../platform/tokenStore'
import type { AccountUser } from './types'

export const ACCOUNT_HOST = __OMR_ACCOUNT_HOST__
export const BASE_URL = `https://${ACCOUNT_HOST}/api`

const LEGACY_TOKEN_KEY = 'omr_token'

/** A reply that is no success: the service's refusal, or a body that is no envelope. */
export class ApiError extends Error {
  code: unknown
  httpStatus: number

  constructor(message: string, code: unknown, httpStatus: number) {
    super(message)
    this.code = code
    this.httpStatus = httpStatus
  }
}

interface ApiEnvelope {
  code?: unknown
  message?: unknown
  data?: unknown
}

export interface RequestOptions {
  method?: string
  body?: unknown
}

let firstRead = true

function legacyToken(): string | null {
  try {
    return localStorage.getItem(LEGACY_TOKEN_KEY) || null
  } catch {
    return null
  }
}

/** The held token, or null. The first read takes over a token left in local storage. */
export async function readToken(): Promise<string | null> {
  let held: string | null = null
  try {
    held = (await getToken()) || null
  } catch {
    held = null
  }
  if (!firstRead) return held
  firstRead = false
  if (held) return held
  const legacy = legacyToken()
  if (!legacy) return null
  try {
    await setToken(legacy)
    localStorage.removeItem(LEGACY_TOKEN_KEY)
  } catch {
    // the entry stays for the next start to try again
  }
  return legacy
}

/** Holds the token, replacing any earlier one; null or the empty text removes it. Failures are ignored. */
export async function writeToken(token: string | null): Promise<void> {
  try {
    await setToken(token || null)
  } catch {
    // nobody is told
  }
}

function isFormData(body: unknown): boolean {
  return typeof FormData !== 'undefined' && body instanceof FormData
}

async function readEnvelope(response: { text(): Promise<string> }): Promise<ApiEnvelope | null> {
  let text: string
  try {
    text = await response.text()
  } catch {
    return null
  }
  if (!text) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  // null, false, 0 and the empty text are no envelope
  if (!value) return null
  return value as ApiEnvelope
}

/** One request to the service; resolves with the envelope's `data`. */
export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = options.method ?? 'GET'
  const headers: Record<string, string> = {}
  const token = await readToken()
  if (token) headers.Authorization = `Bearer ${token}`
  if (options.body !== undefined && options.body !== null && !isFormData(options.body))
    headers['Content-Type'] = 'application/json'
  const url = BASE_URL + path
  console.log('[API] Request:', method, url, 'token:', token ? 'present' : 'none')
  try {
    const body = typeof options.body === 'string' ? options.body : undefined
    const response = await httpFetch(url, { method, headers, body })
    console.log('[API] Response:', url, 'status:', response.status)
    const envelope = await readEnvelope(response)
    if (!envelope) throw new ApiError('网络错误', 500, response.status)
    if (envelope.code !== 0) {
      const message = typeof envelope.message === 'string' && envelope.message ? envelope.message : '请求失败'
      throw new ApiError(message, envelope.code, response.status)
    }
    return envelope.data as T
  } catch (error) {
    console.error('[API] Error:', url, error)
    throw error
  }
}

export const apiClient = {
  me: () => apiRequest<AccountUser>('/me', { method: 'GET' }),
  logout: () => apiRequest('/auth/logout', { method: 'POST' }),
}
