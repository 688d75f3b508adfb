// A copy of the host in a directory of its own, for tests that replace the installed executable.
// The resource directories of the build (engine, model weights) are linked beside it.
import { copyFileSync, existsSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { hostBinary } from './harness.mjs'

export function installedCopy() {
  const dir = mkdtempSync(join(tmpdir(), 'omr-installed-'))
  const binary = join(dir, 'melvar-omr-desktop')
  copyFileSync(hostBinary, binary)
  for (const name of ['sidecar-dist', 'model-weights']) {
    const source = join(dirname(hostBinary), name)
    if (existsSync(source)) symlinkSync(source, join(dir, name))
  }
  return {
    dir,
    binary,
    remove() {
      rmSync(dir, { recursive: true, force: true })
    },
  }
}
