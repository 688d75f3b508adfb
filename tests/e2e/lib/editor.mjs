// A stand-in score editor, registered with the desktop as the application for MusicXML and XML files (and,
// given `types`, for more): the real opener starts it, and it records what it was asked to open.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export const scoreTypes = ['application/vnd.recordare.musicxml+xml', 'application/xml', 'text/xml']

/** Installs the editor into a home made by makeHome(); answers the file it appends each opened path to. */
export function installEditor(home, types = scoreTypes) {
  const bin = join(home.path, 'bin')
  const log = join(home.path, 'opened.log')
  mkdirSync(bin, { recursive: true })
  writeFileSync(join(bin, 'editor'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`)
  chmodSync(join(bin, 'editor'), 0o755)
  const applications = join(home.env.XDG_DATA_HOME, 'applications')
  mkdirSync(applications, { recursive: true })
  writeFileSync(join(applications, 'omr-test-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test editor\nExec=${join(bin, 'editor')} %f\nMimeType=${types.join(';')};\n`)
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=omr-test-editor.desktop`).join('\n')}\n`)
  return log
}

