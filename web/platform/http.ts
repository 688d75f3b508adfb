// HTTP requests made by the host on the page's behalf (the page makes no network requests of its own).
// The URL must lie in the HTTP scope; redirects, time-outs and the cookie jar are the host's.
import { invoke } from './bridge'

export interface HttpRequestInit {
  method?: string
  headers?: Record<string, string> | [string, string][]
  body?: string | Uint8Array
}

export interface HttpResponse {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  /** The whole body; a body can be read once. */
  bytes(): Promise<Uint8Array>
  text(): Promise<string>
  /** Drops the body unread. */
  cancelBody(): Promise<void>
}

interface ResponseHead {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** Sends one request; resolves once the response's head has arrived, rejects with the host's error text. */
export async function httpFetch(url: string, init: HttpRequestInit = {}): Promise<HttpResponse> {
  const headers = Array.isArray(init.headers) ? init.headers : Object.entries(init.headers ?? {})
  const body = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : init.body
  const rid = await invoke<number>(
    'http.create',
    { method: init.method ?? 'GET', url, headers, hasBody: body !== undefined },
    body,
  )
  const head = await invoke<ResponseHead>('http.send', { rid })
  const bytes = async () => fromBase64(await invoke<string>('http.read_body', { rid }))
  return {
    ...head,
    bytes,
    async text() {
      return new TextDecoder().decode(await bytes())
    },
    cancelBody() {
      return invoke<void>('http.cancel_body', { rid })
    },
  }
}

