// Launches the real host in a real WebKitGTK window under Xvfb, driven by WebKitGTK's own WebDriver.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { afterEach, beforeEach } from 'node:test'
import { fileURLToPath } from 'node:url'
import { WebDriverSession } from './webdriver.mjs'
import { startSessionBus } from './secret_service.mjs'
import { reaped } from './reaper.mjs'

const here = dirname(fileURLToPath(import.meta.url))
export const repoRoot = resolve(here, '../../..')
export const hostBinary = process.env.OMR_HOST_BINARY ?? join(repoRoot, 'build/host/melvar-omr-desktop')

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms))
}

export async function waitFor(predicate, { timeoutMs = 15000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    throwIfPageCrashed()
    try {
      last = await predicate()
      if (last) return last
    } catch (error) {
      last = error
    }
    await sleep(intervalMs)
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`)
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

// Apps launched by this test file and not yet closed, and hosts started without the driver during the running
// test: a failing test shows what they wrote during it, and a crashed page process fails the test at once.
const liveApps = new Set()
let spawnedInTest = []
const PAGE_CRASH = /^page process (crashed|exceeded its memory limit)/m
const SHOWN_LINES = 120

/** [what, its output during the running test] for every host of the test. */
function outputsOfTest() {
  return [
    ...[...liveApps].map((app) => ['host output and page console', app.outputSinceTest()]),
    ...spawnedInTest.map((host) => [`output of the host started without the driver (pid ${host.pid})`, host.output()]),
  ]
}

function throwIfPageCrashed() {
  for (const [, output] of outputsOfTest()) {
    const line = output.match(PAGE_CRASH)
    if (line) throw new Error(line[1] === 'crashed' ? 'page process crashed' : `page process crashed (${line[0]})`)
  }
}

// Only under the test runner (its child processes carry NODE_TEST_CONTEXT); benchmarks import this file too.
if (process.env.NODE_TEST_CONTEXT) {
  beforeEach(() => {
    for (const app of liveApps) app.markTestStart()
    spawnedInTest = []
  })
  afterEach((t) => {
    const outputs = outputsOfTest()
    const crashed = outputs.some(([, output]) => PAGE_CRASH.test(output))
    if (t.passed && !crashed) return
    for (const [what, output] of outputs) {
      const lines = output.trimEnd().split('\n')
      console.log(`--- ${what} during «${t.name}» (last ${SHOWN_LINES} of ${lines.length} lines) ---`)
      console.log(lines.slice(-SHOWN_LINES).join('\n'))
      console.log('--- end of host output ---')
    }
    if (crashed) throw new Error('page process crashed')
  })
}

/** A private X display for one test file, unless OMR_E2E_DISPLAY names one. */
export async function startDisplay() {
  if (process.env.OMR_E2E_DISPLAY) return { display: process.env.OMR_E2E_DISPLAY, stop() {} }
  // -noreset: by default the server resets when its last client leaves, and refuses connections meanwhile, so
  // the next host started on it could fail with "cannot open the display".
  const xvfb = reaped(
    spawn('Xvfb', ['-displayfd', '1', '-noreset', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  )
  const number = await new Promise((resolveNumber, reject) => {
    let out = ''
    xvfb.stdout.on('data', (chunk) => {
      out += chunk
      if (out.includes('\n')) resolveNumber(out.trim())
    })
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
  })
  return {
    display: `:${number}`,
    /** Ends the display; resolves once it is gone (clients that exit with the display are going too). */
    stop() {
      xvfb.kill('SIGTERM')
      return new Promise((r) => (xvfb.exitCode !== null || xvfb.signalCode !== null ? r() : xvfb.once('exit', r)))
    },
  }
}

/** A fresh home with its XDG directories, so every run starts from nothing. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'omr-e2e-'))
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    TMPDIR: join(home, 'tmp'),
  }
  for (const [key, dir] of Object.entries(dirs)) if (key !== 'HOME') mkdirSync(dir, { recursive: true, mode: 0o700 })
  return {
    path: home,
    env: dirs,
    appData: join(dirs.XDG_DATA_HOME, 'com.melvar.omr'),
    remove() {
      // The web view's helpers outlive a killed host for a moment and write into the home meanwhile:
      // a removal before they are gone would leave what they write last.
      const deadline = Date.now() + 10000
      while (processesOf(home).length > 0 && Date.now() < deadline) pause(50)
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 })
    },
  }
}

function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms)
}

/** Live processes whose HOME is `home` (ended ones waiting to be reaped have no environment left to read). */
function processesOf(home) {
  const marker = `HOME=${home}\0`
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry)) return false
    try {
      return `\0${readFileSync(`/proc/${entry}/environ`, 'utf8')}`.includes(`\0${marker}`)
    } catch {
      return false
    }
  })
}

export function baseEnv(display, home, extra = {}) {
  return {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    // sanitizer builds of the host report through these
    ...Object.fromEntries(['ASAN_OPTIONS', 'UBSAN_OPTIONS'].filter((k) => process.env[k]).map((k) => [k, process.env[k]])),
    ...home.env,
    ...extra,
  }
}

/** What the streams write, interleaved in the order it arrives. */
function capture(...streams) {
  const chunks = []
  for (const stream of streams) stream.on('data', (c) => chunks.push(c))
  return () => Buffer.concat(chunks).toString('utf8')
}

/**
 * Starts the host through WebKitWebDriver and waits for the page's ready mark.
 * The driver passes its own environment to the host, so everything goes on the driver's.
 */
export async function launchApp({ args = [], env = {}, display, home, binary = hostBinary, waitReady = true } = {}) {
  const ownDisplay = display ? null : await startDisplay()
  const ownHome = home ? null : makeHome()
  home = home ?? ownHome
  display = display ?? ownDisplay.display
  // A private session bus with no services, unless the test brings its own: nothing is auto-started
  // on the machine's bus, and a token write never waits on a keyring prompt.
  const ownBus = env.DBUS_SESSION_BUS_ADDRESS ? null : await startSessionBus(home, { keyring: false })
  env = { ...env, ...(ownBus?.env ?? {}) }
  const { driver, port } = await startDriver(baseEnv(display, home, env))
  const output = capture(driver.stdout, driver.stderr)
  const base = `http://127.0.0.1:${port}`
  await waitFor(async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) })).ok, {
    what: 'the WebDriver',
  })
  const session = await WebDriverSession.create(base, {
    alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
  })
  let closing
  let testStart = 0
  const app = {
    session,
    home,
    display,
    // The host's standard output (the page's console lines in test builds) and standard error, as the driver
    // passes them on.
    output,
    outputSinceTest: () => output().slice(testStart),
    markTestStart() {
      testStart = output().length
    },
    // Idempotent: a second call waits for the first.
    close() {
      liveApps.delete(app)
      closing ??= (async () => {
        await session.close()
        driver.kill('SIGTERM')
        await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.once('exit', r)))
        await ownBus?.stop()
        await ownDisplay?.stop()
        ownHome?.remove()
      })()
      return closing
    },
  }
  liveApps.add(app)
  if (waitReady) {
    try {
      await waitForReady(session)
    } catch (error) {
      await app.close()
      throw new Error(`${error.message}\n--- host output ---\n${app.output()}`)
    }
  }
  return app
}

/** Whether process `pid` holds a listening TCP socket on `port`. */
function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0')
  const inodes = new Set()
  for (const table of ['tcp', 'tcp6']) {
    let text = ''
    try {
      text = readFileSync(`/proc/${pid}/net/${table}`, 'utf8')
    } catch {
      continue
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/)
      if (fields.length > 9 && fields[1].endsWith(`:${hex}`) && fields[3] === '0A') inodes.add(fields[9])
    }
  }
  if (inodes.size === 0) return false
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/)?.[1])
      } catch {
        return false
      }
    })
  } catch {
    return false
  }
}

/**
 * A WebKitWebDriver listening on a free port. The port is free when chosen, but something else may take it
 * before the driver binds it (the driver then exits, and another listener would answer in its place), so the
 * driver counts as started only once it holds the listening socket itself; otherwise another port is tried.
 */
async function startDriver(env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort()
    const driver = reaped(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] }))
    const gone = () => driver.exitCode !== null || driver.signalCode !== null
    let state
    try {
      state = await waitFor(() => (gone() ? 'exited' : listensOn(driver.pid, port) && 'listening'), {
        intervalMs: 20,
        what: 'the WebDriver to listen',
      })
    } catch (error) {
      driver.kill('SIGKILL')
      throw error
    }
    if (state === 'listening') return { driver, port }
    if (attempt === 5) throw new Error(`WebKitWebDriver could not listen on a free port (exit ${driver.exitCode})`)
  }
}

export function waitForReady(session, timeoutMs = 20000) {
  return waitFor(() => session.execute('return document.body && document.body.dataset.appReady === "true"'), {
    timeoutMs,
    what: 'the page ready mark',
  })
}

/**
 * Posts one message to the bridge's relay as the page would and waits for its reply. `detail` is the source of
 * a page expression that makes the message text from `id` and `input`. Answers {ok, value} or {ok: false, error}.
 */
export function postMessage(session, detail, input) {
  return session.executeAsync(
    `const [input, done] = arguments;
     const id = 1e9 + Math.floor(Math.random() * 1e9);
     const onReply = (event) => {
       // The reply's header; a text result follows it after the first newline.
       const end = event.detail.indexOf('\\n');
       const message = JSON.parse(end < 0 ? event.detail : event.detail.slice(0, end));
       if (end >= 0) message.value = event.detail.slice(end + 1);
       if (message.id !== id) return;
       document.removeEventListener('omr:reply', onReply);
       done(message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error });
     };
     document.addEventListener('omr:reply', onReply);
     document.dispatchEvent(new CustomEvent('omr:call', { detail: ${detail} }));`,
    [input],
  )
}

/** Calls the host from inside the page through the real bridge; answers {ok, value} or {ok: false, error}. */
export function invoke(session, cmd, args = {}) {
  return postMessage(session, 'JSON.stringify({ id, cmd: input.cmd, args: input.args })', { cmd, args })
}

/** Starts the host without the driver (for tests of a clean close and of start-up failures). */
export function spawnHost({ args = [], env = {}, display, home, binary = hostBinary }) {
  const child = reaped(spawn(binary, args, { env: baseEnv(display, home, env), stdio: ['ignore', 'pipe', 'pipe'] }))
  const out = capture(child.stdout)
  const err = capture(child.stderr)
  spawnedInTest.push({ pid: child.pid, output: capture(child.stdout, child.stderr) })
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })))
  return { child, stdout: out, stderr: err, exited }
}

/**
 * spawnHost on a private session bus with no services, which ends once the host has. Without a bus of its
 * own the host would start one through the display (and the accessibility bus with it), which outlives it.
 */
export async function spawnHostWithBus(options) {
  const bus = await startSessionBus(options.home, { keyring: false })
  const host = spawnHost({ ...options, env: { ...bus.env, ...options.env } })
  host.exited = host.exited.then(async (exit) => {
    await bus.stop()
    return exit
  })
  return host
}
