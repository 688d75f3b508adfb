// Host events: listen, stop listening, emit.
import { invoke, registerCallback, unregisterCallback } from './bridge'

export interface HostEvent<T> {
  event: string
  id: number
  payload: T
}

export type UnlistenFn = () => void

export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  const callbackId = registerCallback((payload) => handler(payload as HostEvent<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('event.listen', { event, handler: callbackId })
  } catch (error) {
    unregisterCallback(callbackId)
    throw error
  }
  return () => {
    unregisterCallback(callbackId)
    void invoke('event.unlisten', { event, eventId }).catch(() => {})
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('event.emit', { event, payload: payload ?? null })
}
