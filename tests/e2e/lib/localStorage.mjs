// The web view writes local storage to disk a moment after a page sets it; under the driver the host is
// killed at session end, so a test that restarts the app waits until the key is on disk first.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from './harness.mjs'

function storedIn(dir, needles) {
  let names
  try {
    names = readdirSync(dir)
  } catch {
    return false
  }
  return names.some((name) => {
    try {
      const bytes = readFileSync(join(dir, name))
      return needles.some((needle) => bytes.includes(needle))
    } catch {
      return false // a journal file can vanish between listing and reading
    }
  })
}

/** Waits until the web view's local storage files under the app's data directory hold `key`. */
export function waitForStoredKey(home, key, options = {}) {
  const dir = join(home.appData, 'webview/localstorage')
  const needles = [Buffer.from(key, 'utf8'), Buffer.from(key, 'utf16le')]
  return waitFor(() => storedIn(dir, needles), { what: `local storage key ${key} on disk`, ...options })
}
