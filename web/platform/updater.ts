// Updates of the application: ask the update endpoint, then download, verify and install on the host.
// Rejections are the host's plain error texts.
import { Channel, invoke } from './bridge'
import type { Operation } from './operations.generated'

export interface Update {
  /** The host's handle of this offer, valid until the next check. */
  id: number
  currentVersion: string
  version: string
  notes?: string
  date?: string
}

export type DownloadEvent =
  | { event: 'started'; contentLength: number | null }
  | { event: 'progress'; chunkLength: number }
  | { event: 'finished' }

/** The offered update, or null when there is nothing newer. */
export function check(): Promise<Update | null> {
  return invoke<Update | null>('updater.check', {})
}

async function withEvents(cmd: Operation, update: Update, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const channel = onEvent ? new Channel<DownloadEvent>(onEvent) : null
  try {
    await invoke(cmd, channel ? { id: update.id, onEvent: channel.id } : { id: update.id })
  } finally {
    channel?.close()
  }
}

/** Downloads the package and keeps it on the host once its signature verifies. */
export function download(update: Update, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  return withEvents('updater.download', update, onEvent)
}

/** Installs a downloaded update; the new version runs from the next start. */
export function install(update: Update): Promise<void> {
  return invoke<void>('updater.install', { id: update.id })
}

/** Downloads, verifies and installs; resolves once the update is installed. */
export function downloadAndInstall(update: Update, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  return withEvents('updater.download_and_install', update, onEvent)
}
