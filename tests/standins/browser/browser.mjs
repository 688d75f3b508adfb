// The stand-in system browser for a host under test: an `xdg-open` earlier on PATH that records URLs.
import { existsSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))

/** `env` goes on the host's environment; `urls()` lists what it was asked to open. */
export function standInBrowser(home) {
  const log = join(home.path, 'browser.log')
  return {
    env: { PATH: `${here}:${process.env.PATH}`, OMR_BROWSER_LOG: log },
    urls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  }
}
