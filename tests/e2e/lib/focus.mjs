// Window focus under Xvfb (no window manager): move the X input focus to the root window and back.
import { execFileSync } from 'node:child_process'

function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display } }).toString().trim()
}

export function appWindow(display, title = '澄岚曲谱') {
  return x(display, 'xdotool', ['search', '--name', `^${title}$`]).split('\n')[0]
}

/** Takes the focus away from the app's window, then gives it back: one loss and one gain. */
export function cycleFocus(display) {
  const root = x(display, 'xwininfo', ['-root']).match(/Window id: (0x[0-9a-f]+)/)[1]
  const window = appWindow(display)
  x(display, 'xdotool', ['windowfocus', root])
  x(display, 'xdotool', ['windowfocus', window])
}
