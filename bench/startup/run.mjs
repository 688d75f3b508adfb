// Start-up benchmark: the host against a bare WebKitGTK window loading the same page, alternately.
// Measures process start to the first load-finished and, for the host, to the shell's first content (its
// ready mark), and the summed peak RSS of the process and its web processes. Each start has a session bus
// of its own, started before the clock.
// Usage: node bench/startup/run.mjs [BUILD_DIR] [ROUNDS]
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { makeHome, startDisplay, baseEnv, sleep } from '../../tests/e2e/lib/harness.mjs'
import { startSessionBus } from '../../tests/e2e/lib/secret_service.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const rounds = Number(process.argv[3] ?? 7)
const host = join(build, 'host/melvar-omr-desktop')
const bare = join(build, 'bench/startup/bench_bare_window')

function descendants(pid) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {
      // gone
    }
  }
  const all = [pid]
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []))
  return all
}

function peakKiB(pids) {
  let sum = 0
  for (const pid of pids) {
    try {
      const match = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
      if (match) sum += Number(match[1])
    } catch {
      // gone
    }
  }
  return sum
}

async function measure(command, args, env, marks) {
  const started = process.hrtime.bigint()
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  // The load mark comes on standard output, the page's console (the ready mark) on standard error.
  const seen = await new Promise((resolveSeen, reject) => {
    let out = ''
    const at = {}
    const read = (chunk) => {
      out += chunk
      for (const [name, text] of Object.entries(marks)) if (!at[name] && out.includes(text)) at[name] = process.hrtime.bigint()
      if (Object.keys(at).length === Object.keys(marks).length) resolveSeen(at)
    }
    child.stdout.on('data', read)
    child.stderr.on('data', read)
    child.on('exit', (code) => reject(new Error(`${command} exited with ${code}`)))
  })
  await sleep(1500) // let the page settle so the peaks include its first work
  const memory = peakKiB(descendants(child.pid))
  child.kill('SIGKILL')
  for (const pid of descendants(child.pid)) try { process.kill(pid, 'SIGKILL') } catch {}
  await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)))
  const ms = (name) => (seen[name] === undefined ? undefined : Number(seen[name] - started) / 1e6)
  return { ms: ms('loaded'), contentMs: ms('content'), mib: memory / 1024 }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const display = await startDisplay()
const results = { host: [], bare: [] }
try {
  for (let i = 0; i < rounds; i++) {
    for (const kind of i % 2 ? ['bare', 'host'] : ['host', 'bare']) {
      const home = makeHome()
      // A session bus, as a desktop has: without one, each process would first launch a bus of its own.
      const bus = await startSessionBus(home, { keyring: false })
      const env = baseEnv(display.display, home, { OMR_REPORT_LOAD: '1', ...bus.env })
      results[kind].push(
        kind === 'host'
          ? await measure(host, [], env, { loaded: 'loaded', content: '[startup] app-ready' })
          : await measure(bare, [join(build, 'web-dist')], env, { loaded: 'loaded' }),
      )
      await bus.stop()
      home.remove()
    }
  }
} finally {
  display.stop()
}
const summary = (kind) => ({
  ms: median(results[kind].map((r) => r.ms)),
  contentMs: median(results[kind].map((r) => r.contentMs ?? NaN)),
  mib: median(results[kind].map((r) => r.mib)),
})
const h = summary('host')
const b = summary('bare')
console.log(`rounds: ${rounds} each, alternating`)
console.log(`start to load-finished: host ${h.ms.toFixed(0)} ms, bare ${b.ms.toFixed(0)} ms, ratio ${(h.ms / b.ms).toFixed(3)}`)
console.log(`start to first content (the shell's ready mark): host ${h.contentMs.toFixed(0)} ms, ratio ${(h.contentMs / b.ms).toFixed(3)} against the bare window's load-finished`)
console.log(`peak memory (sum of VmHWM): host ${h.mib.toFixed(1)} MiB, bare ${b.mib.toFixed(1)} MiB, ratio ${(h.mib / b.mib).toFixed(3)}`)
