// Opens a URL in the system browser through the process facility.
import { invoke } from './bridge'

export function openUrl(url: string): Promise<void> {
  return invoke<void>('process.open', { path: url })
}
