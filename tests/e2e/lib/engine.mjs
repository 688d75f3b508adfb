// Helpers for driving the page's engine client and watching the stand-in engine from the outside.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

/**
 * Runs `body` in the page as `async (client, ...args) => …` with the page's own engine client.
 * Answers {ok: true, value} or {ok: false, error} (the rejection as text).
 */
export function withClient(session, body, ...args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     window.__omrTest.load('engine/sidecarClient')
       .then(({ sidecarClient }) => (${body})(sidecarClient, ...args))
       .then((value) => done({ ok: true, value: value === undefined ? null : value }),
             (error) => done({ ok: false, error: String(error) }));`,
    args,
    60000,
  )
}

/** Records every status the client sets and every message it handles, into window.__engineLog. */
export function recordClient(session) {
  return withClient(
    session,
    `async (client) => {
       const log = (window.__engineLog = { states: [], messages: [] });
       const setStatus = client.setStatus.bind(client);
       client.setStatus = (state, message) => { log.states.push([state, message]); setStatus(state, message); };
       const handleMessage = client.handleMessage.bind(client);
       client.handleMessage = (message) => { log.messages.push(message); handleMessage(message); };
     }`,
  )
}

export async function clientLog(session) {
  return session.execute('return window.__engineLog')
}

export async function status(session) {
  return (await withClient(session, 'async (c) => ({ ...c.status })')).value
}

/** Lines of a JSON-lines record file of the stand-in. */
export function records(dir, name) {
  const file = join(dir, name)
  if (!existsSync(file)) return []
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => (name === 'requests.jsonl' ? line : JSON.parse(line)))
}

export function alive(pid) {
  try {
    process.kill(pid, 0)
  } catch {
    return false
  }
  // A zombie has ended already, it only waits for its parent.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z'
}

/** Asks a window to close the way a window manager does (WM_DELETE_WINDOW). */
export function closeWindow(display, title) {
  const env = { ...process.env, DISPLAY: display }
  const window = execFileSync('xdotool', ['search', '--name', `^${title}$`], { env }).toString().trim().split('\n')[0]
  execFileSync('python3', ['-c', DELETE_WINDOW, window], { env })
}

const DELETE_WINDOW = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b'WM_PROTOCOLS', 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
`
