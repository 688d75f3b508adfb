// Deep links: the links this process was started with, and the notification of later ones.
import { invoke } from './bridge'
import { listen, type UnlistenFn } from './event'

const openUrlEvent = 'deep-link://new-url'

/** The links given at start, or null when there were none. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('deep_link.current')
}

/** Listens for links opened while the application runs (this host starts a new instance instead). */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(openUrlEvent, (event) => handler(event.payload))
}
