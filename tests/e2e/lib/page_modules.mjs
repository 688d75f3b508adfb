// Calling the page's own modules from a test, user directories for a test home, and scripted dialogs.
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

/**
 * Runs `source`, an async function `(load, ...args)`, inside the page; `load(name)` gives the page's
 * module instance (e.g. 'platform/fs'). Answers {ok, value} or {ok: false, error} with the rejection text.
 */
export function inPage(session, source, ...args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const load = (name) => window.__omrTest.load(name);
     (${source})(load, ...args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }));`,
    args,
  )
}

/** Download and documents directories for a home made by makeHome(); answers their paths. */
export function addUserDirs(home) {
  const download = join(home.path, 'Downloads')
  const document = join(home.path, 'Documents')
  mkdirSync(download, { recursive: true })
  mkdirSync(document, { recursive: true })
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    `XDG_DOWNLOAD_DIR="${download}"\nXDG_DOCUMENTS_DIR="${document}"\n`,
  )
  return { download, document }
}

/**
 * The dialog queue a test host answers from (OMR_TEST_DIALOG_SCRIPT): `env` goes to launchApp;
 * `push(dialog, answer)` queues one answer; `asked()` lists the requests the scripted dialogs received.
 */
export function dialogScript(home) {
  const file = join(home.path, 'dialogs.jsonl')
  writeFileSync(file, '')
  return {
    env: { OMR_TEST_DIALOG_SCRIPT: file },
    push(dialog, answer) {
      appendFileSync(file, JSON.stringify({ dialog, answer }) + '\n')
    },
    pending() {
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).length
    },
    asked() {
      const log = `${file}.log`
      if (!existsSync(log)) return []
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    },
  }
}
