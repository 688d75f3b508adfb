// A private D-Bus session for one test, with or without a Secret Service (gnome-keyring) on it.
// Nothing is activated on demand: the bus knows no service files, so "no Secret Service" stays so.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { waitFor } from './harness.mjs'
import { reaped } from './reaper.mjs'

const run = promisify(execFile)

function busConfig(socket) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`
}

function exited(child) {
  return new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)))
}

/**
 * Starts a bus under `home` (from makeHome). With `keyring` true, a gnome-keyring with an unlocked login
 * collection serves org.freedesktop.secrets on it. `env` is what the host needs to use this bus.
 */
export async function startSessionBus(home, { keyring = true } = {}) {
  // A directory per bus: hosts that share a home may each have their own.
  const dir = mkdtempSync(join(home.path, 'bus-'))
  const socket = join(dir, 'socket')
  const config = join(dir, 'bus.conf')
  writeFileSync(config, busConfig(socket))
  const address = `unix:path=${socket}`
  const bus = reaped(
    spawn('dbus-daemon', ['--nofork', `--config-file=${config}`, '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  )
  await new Promise((resolve, reject) => {
    bus.stdout.once('data', resolve)
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)))
  })
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: address }
  const children = [bus]
  let daemon = null
  if (keyring) {
    // --unlock with a password on stdin creates the login collection unlocked, so nothing ever prompts.
    daemon = reaped(
      spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
        env: { PATH: process.env.PATH, ...env },
        stdio: ['pipe', 'ignore', 'ignore'],
      }),
    )
    daemon.stdin.end('omr-test-keyring')
    children.unshift(daemon)
    await waitFor(
      async () => {
        const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
          '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { env: { PATH: process.env.PATH, ...env } })
        return stdout.includes('boolean true')
      },
      { what: 'the Secret Service on the private bus' },
    )
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    /** The secret stored under the attributes, or null (secret-tool on the same bus). */
    async lookup(attributes) {
      const args = ['lookup', ...Object.entries(attributes).flat()]
      try {
        const { stdout } = await run('secret-tool', args, { env: { PATH: process.env.PATH, ...env } })
        return stdout
      } catch {
        return null
      }
    },
    async store(attributes, secret) {
      await new Promise((resolve, reject) => {
        const child = spawn('secret-tool', ['store', '--label=test', ...Object.entries(attributes).flat()], {
          env: { PATH: process.env.PATH, ...env },
          stdio: ['pipe', 'ignore', 'inherit'],
        })
        child.stdin.end(secret)
        child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${code}`))))
      })
    },
    /** Stops the Secret Service in its tracks: it keeps its name on the bus and answers nothing. */
    silence() {
      daemon?.kill('SIGSTOP')
    },
    /** Lets a silenced Secret Service go on; it answers what came meanwhile. */
    resume() {
      daemon?.kill('SIGCONT')
    },
    async stop() {
      daemon?.kill('SIGCONT')
      for (const child of children) {
        child.kill('SIGTERM')
        await exited(child)
      }
    },
  }
}
