// Start-up as a process: deep-link registration with the desktop, start-up failures, who may automate.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { WebDriverSession } from './lib/webdriver.mjs'
import { startSessionBus } from './lib/secret_service.mjs'
import { baseEnv, freePort, hostBinary, makeHome, spawnHostWithBus, startDisplay, waitFor } from './lib/harness.mjs'

const windowsOf = (display, pid) => {
  try {
    return execFileSync('xdotool', ['search', '--pid', String(pid), '--name', '^澄岚曲谱$'], {
      env: { ...process.env, DISPLAY: display },
    })
      .toString()
      .trim()
      .split('\n')
      .filter(Boolean)
  } catch {
    return []
  }
}

async function startAndStop(display, home, options = {}) {
  const host = await spawnHostWithBus({ display, home, ...options })
  try {
    await waitFor(() => windowsOf(display, host.child.pid).length > 0, { what: 'the window' })
  } finally {
    host.child.kill('SIGTERM')
  }
  const exit = await host.exited
  return { ...host, exit }
}

describe('start-up', () => {
  let display
  before(async () => {
    display = await startDisplay()
  })
  after(() => display?.stop())

  test('both schemes become the default handlers through a hidden desktop entry', async () => {
    const home = makeHome()
    try {
      const run = await startAndStop(display.display, home)
      assert.equal(run.stderr(), '')
      const apps = join(home.env.XDG_DATA_HOME, 'applications')
      for (const scheme of ['melvar-omr', 'melvar-omr-dev']) {
        // No session bus to find, so none is started through the display for the query.
        const entry = execFileSync('xdg-mime', ['query', 'default', `x-scheme-handler/${scheme}`], {
          env: baseEnv(display.display, home, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home.path, 'no-bus')}` }),
        })
          .toString()
          .trim()
        assert.ok(entry, `no default handler for ${scheme}`)
        const text = readFileSync(join(apps, entry), 'utf8')
        assert.match(text, /^NoDisplay=true$/m)
        assert.match(text, new RegExp(`^MimeType=x-scheme-handler/${scheme};$`, 'm'))
        assert.ok(text.includes(`Exec="${hostBinary}" %u`))
      }
      assert.deepEqual(readdirSync(apps).filter((f) => f.endsWith('.desktop')).length, 2)
    } finally {
      home.remove()
    }
  })

  test('without the desktop tools one warning line is printed and the window still opens', async () => {
    const home = makeHome()
    const emptyBin = mkdtempSync(join(tmpdir(), 'omr-nobin-'))
    try {
      const run = await startAndStop(display.display, home, { env: { PATH: emptyBin } })
      const lines = run.stderr().split('\n').filter(Boolean)
      assert.equal(lines.length, 1, run.stderr())
      assert.match(lines[0], /^deep-link registration skipped: .*update-desktop-database/)
    } finally {
      home.remove()
      rmSync(emptyBin, { recursive: true, force: true })
    }
  })

  test('a context build that fails on its thread exits with 101 after one line of the main thread', async () => {
    const home = makeHome()
    try {
      const host = await spawnHostWithBus({ display: display.display, home, env: { OMR_TEST_FAIL_CONTEXT: '1' } })
      const exit = await host.exited
      assert.deepEqual(exit, { code: 101, signal: null })
      const lines = host.stderr().split('\n').filter(Boolean)
      assert.equal(lines.length, 2, host.stderr())
      // The name the system gave the thread: one that did not fit would have left the process's name.
      assert.match(lines[0], /^thread 'app-context' failed: /)
      assert.equal(lines[1], 'the generated application context failed during its creation')
      assert.equal(windowsOf(display.display, host.child.pid).length, 0)
    } finally {
      home.remove()
    }
  })

  test('a window layer that cannot start ends with 101 and the reason', async () => {
    const home = makeHome()
    try {
      const host = await spawnHostWithBus({ display: ':65000', home })
      assert.deepEqual(await host.exited, { code: 101, signal: null })
      assert.match(host.stderr(), /the build of the application .*启动应用失败: cannot open the display/)
    } finally {
      home.remove()
    }
  })

  test('the driver cannot take a host that was not started for automation', async () => {
    const home = makeHome()
    // The host runs its page until the driver gives up: on a private bus, so nothing is activated for it.
    const bus = await startSessionBus(home, { keyring: false })
    const port = await freePort()
    const { spawn } = await import('node:child_process')
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: baseEnv(display.display, home, bus.env), stdio: 'ignore' })
    const driverGone = new Promise((r) => driver.once('exit', r))
    try {
      const base = `http://127.0.0.1:${port}`
      await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: 'the WebDriver' })
      await assert.rejects(
        WebDriverSession.create(base, { alwaysMatch: { 'webkitgtk:browserOptions': { binary: hostBinary, args: [] } } }, 8000),
      )
    } finally {
      try {
        execFileSync('pkill', ['-KILL', '-P', String(driver.pid)])
      } catch {
        // no host left
      }
      driver.kill('SIGKILL')
      await driverGone
      await bus.stop()
      home.remove()
    }
  })
})
