// Signs with the throw-away test key (tests/fixtures/updater/test.key, unencrypted) through the minisign tool.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const testSecretKey = resolve(here, '../../fixtures/updater/test.key')

/**
 * Base64 of the minisign signature file of `bytes`; `legacy` makes the old unhashed form. A release names its
 * version in the trusted comment (`version:<version>`), which the updater matches against the manifest.
 */
export function signPackage(bytes, { legacy = false, version, trustedComment = version ? `version:${version}` : 'omr test release' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'omr-sign-'))
  try {
    const file = join(dir, 'package')
    writeFileSync(file, bytes)
    const args = ['-S', '-s', testSecretKey, '-m', file, '-x', `${file}.minisig`, '-t', trustedComment]
    if (legacy) args.push('-l')
    execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] })
    return readFileSync(`${file}.minisig`).toString('base64')
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
