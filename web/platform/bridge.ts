// Page side of the page/host bridge. Calls and replies pass through a relay that the host injects
// into an isolated script world; events and channel messages come back the same way.
import type { Operation } from './operations.generated'

/** The host's own commands, answered without a grant (host/src/host_commands.cpp). */
export type HostCommand = 'greet' | 'get_sidecar_path' | 'get_sidecar_binary_path' | 'get_model_dir'

type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void }

interface ReplyMessage {
  id: number
  ok: boolean
  value?: unknown
  error?: string
}

interface EventMessage {
  id: number
  payload: unknown
  /** One message per length: the payload with its `payload` that many UTF-16 units of the texts that follow the batch. */
  texts?: number[]
}

let nextCallId = 1
let nextCallbackId = 1
const pending = new Map<number, Pending>()
const callbacks = new Map<number, (payload: unknown) => void>()

// A reply is its header's JSON text; a text result follows it after "\n", as it is.
function onReply(event: Event) {
  const detail = (event as CustomEvent<string>).detail
  const end = detail.indexOf('\n')
  const message = JSON.parse(end < 0 ? detail : detail.slice(0, end)) as ReplyMessage
  const call = pending.get(message.id)
  if (!call) return
  pending.delete(message.id)
  if (message.ok) call.resolve(end < 0 ? message.value : detail.slice(end + 1))
  else call.reject(message.error ?? '')
}

// A batch is the JSON text of its messages; texts (process output) follow it after "\n", as they are.
function onEvents(event: Event) {
  const detail = (event as CustomEvent<string>).detail
  const end = detail.indexOf('\n')
  const messages = JSON.parse(end < 0 ? detail : detail.slice(0, end)) as EventMessage[]
  let at = end + 1
  for (const message of messages) {
    const callback = callbacks.get(message.id)
    if (!message.texts) {
      callback?.(message.payload)
      continue
    }
    for (const length of message.texts) {
      const payload = { ...(message.payload as object), payload: detail.slice(at, at + length) }
      at += length
      callback?.(payload)
    }
  }
}

document.addEventListener('omr:reply', onReply)
document.addEventListener('omr:events', onEvents)

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const step = 0x8000
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step))
  return btoa(binary)
}

/**
 * Calls a host command or a catalogue operation; rejects with the host's error text. A call travels as its
 * header's JSON text; its body (text as it is, bytes in base64) goes just before it, as a value of its own.
 */
export function invoke<T = unknown>(cmd: Operation | HostCommand, args: Record<string, unknown> = {}, body?: Uint8Array | string): Promise<T> {
  const id = nextCallId++
  const kind = body === undefined ? undefined : typeof body === 'string' ? 'text' : 'base64'
  const detail = JSON.stringify(kind ? { id, cmd, args, body: kind } : { id, cmd, args })
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject })
    if (body !== undefined)
      document.dispatchEvent(new CustomEvent('omr:body', { detail: typeof body === 'string' ? body : toBase64(body) }))
    document.dispatchEvent(new CustomEvent('omr:call', { detail }))
  })
}

/** Registers a callback that the host can address by its id (events and channels). */
export function registerCallback(callback: (payload: unknown) => void): number {
  const id = nextCallbackId++
  callbacks.set(id, callback)
  return id
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id)
}

/** A stream of messages from one host operation, delivered in order. */
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage
    this.id = registerCallback((payload) => this.onmessage(payload as T))
  }

  close(): void {
    unregisterCallback(this.id)
  }
}
