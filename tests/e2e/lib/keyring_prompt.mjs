// A Secret Service that asks: gnome-keyring on the test's private bus without an unlocked collection, its
// prompts shown by the desktop's own prompter on the test's display, where the test dismisses them.
import { execFile, spawn } from 'node:child_process'
import { promisify } from 'node:util'
import { startSessionBus } from './secret_service.mjs'
import { waitFor } from './harness.mjs'
import { reaped } from './reaper.mjs'

const run = promisify(execFile)
const prompterBinary = '/usr/libexec/gcr-prompter'

function waitForName(env, name) {
  return waitFor(
    async () => {
      const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`], { env })
      return stdout.includes('boolean true')
    },
    { what: `${name} on the private bus` },
  )
}

async function startDaemon(env, password) {
  const args = ['--foreground', '--components=secrets', ...(password ? ['--unlock'] : [])]
  const daemon = reaped(spawn('gnome-keyring-daemon', args, { env, stdio: ['pipe', 'ignore', 'ignore'] }))
  daemon.stdin.end(password ?? '')
  await waitForName(env, 'org.freedesktop.secrets')
  return daemon
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exited = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  await exited
}

/**
 * Starts the bus, the keyring and the prompter. With `locked`, the keyring holds a login collection that
 * must be unlocked first; else none at all, so the first write asks for a new keyring's password.
 * `env` is what the host needs.
 */
export async function startPromptingKeyring(home, display, { locked = false } = {}) {
  const bus = await startSessionBus(home, { keyring: false })
  const env = { PATH: process.env.PATH, ...home.env, ...bus.env, DISPLAY: display }
  if (locked) {
    // The login collection stays on disk; a daemon started without the password holds it locked.
    await stop(await startDaemon(env, 'omr-test-keyring'))
  }
  const daemon = await startDaemon(env)
  // The bus activates nothing: the prompter runs from the start and stays (GCR_PERSIST) while idle.
  const prompter = reaped(
    spawn(prompterBinary, [], { env: { ...env, GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1', GCR_PERSIST: '1' }, stdio: 'ignore' }),
  )
  await waitForName(env, 'org.gnome.keyring.SystemPrompter')
  const xdotool = (...args) => run('xdotool', args, { env })
  const promptWindow = async () => {
    const found = await xdotool('search', '--onlyvisible', '--pid', String(prompter.pid)).catch(() => ({ stdout: '' }))
    return found.stdout.trim().split('\n').filter(Boolean)[0] ?? null
  }
  return {
    env: bus.env,
    /** Resolves with the prompt's window once it shows. */
    waitForPrompt: () => waitFor(promptWindow, { what: 'the keyring prompt' }),
    /** Waits for the prompt and cancels it with Escape, as a user would. */
    async dismiss() {
      const window = await this.waitForPrompt()
      await xdotool('windowfocus', '--sync', window, 'key', 'Escape')
      await waitFor(async () => !(await promptWindow()), { what: 'the prompt to go' })
    },
    async stop() {
      for (const child of [prompter, daemon]) await stop(child)
      await bus.stop()
    },
  }
}
