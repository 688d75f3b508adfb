// Screenshots of the window for a person to look at: PNG files under the build tree (or OMR_SCREENSHOT_DIR),
// taken from the X display, so they show what the user sees, native dialogs included.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'

export const screenshotDir =
  process.env.OMR_SCREENSHOT_DIR ?? join(process.env.OMR_BUILD_DIR ?? tmpdir(), 'e2e-screenshots')

/** Writes the application's window on `display` (or the whole screen) as NAME.png and answers its path. */
export function saveScreenshot(display, name, { wholeScreen = false } = {}) {
  mkdirSync(screenshotDir, { recursive: true })
  const file = join(screenshotDir, `${name}.png`)
  const env = { ...process.env, DISPLAY: display }
  const window = wholeScreen
    ? 'root'
    : execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^澄岚曲谱$'], { env }).toString().trim().split('\n')[0]
  execFileSync('import', ['-window', window, file], { env })
  return file
}
