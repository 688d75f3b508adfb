// The page's alert and confirmation boxes are the host's own GTK dialogs: a test build prints what each
// shows ("[script-dialog] {…}" on its output), and a test answers the real box with the keyboard.
import { execFileSync } from 'node:child_process'
import { waitFor } from './harness.mjs'

const MARK = '[script-dialog] '

/** What the boxes shown so far showed: {type, title, message, buttons}. */
export function shownDialogs(app) {
  return app
    .output()
    .split('\n')
    .filter((line) => line.startsWith(MARK))
    .map((line) => JSON.parse(line.slice(MARK.length)))
}

// The box's window carries the role "script-dialog" (this xdotool cannot search by role).
function dialogWindow(display) {
  const run = (...args) => execFileSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: display } }).toString()
  let windows
  try {
    windows = run('xdotool', 'search', '--onlyvisible', '--name', '.').trim().split('\n').filter(Boolean)
  } catch {
    return null
  }
  for (const window of windows) {
    try {
      if (run('xprop', '-id', window, 'WM_WINDOW_ROLE').includes('"script-dialog"')) return window
    } catch {
      // gone meanwhile
    }
  }
  return null
}

const answered = new WeakMap()

/**
 * Waits for the first box not answered yet, calls `beforeAnswer` while it shows, answers it with Return
 * (its default, "确定") or Escape, waits for it to close and answers what it showed with its window's title.
 */
export async function answerScriptDialog(app, { accept = true, beforeAnswer } = {}) {
  const index = answered.get(app) ?? 0
  const shown = await waitFor(() => shownDialogs(app)[index], { what: 'an alert or confirmation box' })
  answered.set(app, index + 1)
  const window = await waitFor(() => dialogWindow(app.display), { what: 'the box on the screen' })
  const env = { ...process.env, DISPLAY: app.display }
  const windowTitle = execFileSync('xdotool', ['getwindowname', window], { env }).toString().trim()
  beforeAnswer?.()
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', accept ? 'Return' : 'Escape'], { env })
  await waitFor(() => !dialogWindow(app.display), { what: 'the box to close' })
  return { ...shown, windowTitle }
}
