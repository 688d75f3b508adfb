// Engine output benchmark: the stand-in engine floods the real host with progress lines and sends large
// reply lines; the page's engine client handles them. Baselines, measured in the same page and run:
// JSON.parse of the very same text. Also watches whether the page and the host stay responsive.
// Usage: node bench/engine/run.mjs [BUILD_DIR]
import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { launchApp, makeHome } from '../../tests/e2e/lib/harness.mjs'
import { withClient } from '../../tests/e2e/lib/engine.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const binary = join(build, 'host/melvar-omr-desktop')

const home = makeHome()
const control = join(home.path, 'control.json')
const image = join(home.path, 'page.png')
writeFileSync(image, '')
const setControl = (value) => writeFileSync(control, JSON.stringify(value))
setControl({})
const app = await launchApp({ home, binary, env: { OMR_STANDIN_CONTROL: control } })

// Runs one recognition while a timer and a stream of host calls watch for stalls.
const RUN = `async (c, image) => {
  // A host call through the relay, as the page's bridge makes it.
  let nextId = 2e9;
  const invoke = (cmd, args) => new Promise((resolve) => {
    const id = nextId++;
    const onReply = (event) => { if (JSON.parse(event.detail).id !== id) return; document.removeEventListener('omr:reply', onReply); resolve(); };
    document.addEventListener('omr:reply', onReply);
    document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify({ id, cmd, args }) }));
  });
  let last = performance.now(), maxGap = 0, calls = 0, maxCall = 0, running = true;
  const timer = setInterval(() => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; }, 5);
  const pinger = (async () => { while (running) { const t = performance.now(); await invoke('greet', { name: '' }); maxCall = Math.max(maxCall, performance.now() - t); calls++; } })();
  const t0 = performance.now();
  const result = await c.recognize([image]);
  const ms = performance.now() - t0;
  running = false; clearInterval(timer); await pinger;
  // The reply line as the stand-in wrote it, parsed alone, for the baseline.
  const line = JSON.stringify({ type: 'reply', id: 'req_0', ok: true, data: result });
  let parseMs = Infinity;
  for (let i = 0; i < 5; i++) { const t = performance.now(); JSON.parse(line); parseMs = Math.min(parseMs, performance.now() - t); }
  return { ms, maxGap, calls, maxCall, bytes: line.length, parseMs };
}`

// The same text the stand-in writes, parsed line by line in the page: the cost of the JSON alone.
const PARSE_PROGRESS = `async (c, count) => {
  let text = '';
  for (let i = 1; i <= count; i++) text += JSON.stringify({ type: 'progress', stage: 'recognizing', progress: i / count, message: '第 ' + Math.ceil(i / count) + ' 页 (' + i + '/' + count + ')' }) + '\\n';
  const t0 = performance.now();
  for (const line of text.split('\\n')) if (line.trim()) JSON.parse(line);
  return { ms: performance.now() - t0, bytes: text.length };
}`


// The stand-in alone through a plain pipe: what producing the output costs, without host or page.
async function standinAlone(controlValue) {
  const file = join(home.path, 'control-alone.json')
  writeFileSync(file, JSON.stringify(controlValue))
  const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch]
  const engine = spawn(join(build, `host/sidecar-dist/omr-sidecar-${arch}-unknown-linux-gnu`), [], {
    env: { ...process.env, OMR_STANDIN_CONTROL: file },
    stdio: ['pipe', 'pipe', 'ignore'],
  })
  let seen = 0
  const started = new Promise((r) => engine.stdout.once('data', r))
  await started
  const t0 = performance.now()
  const done = new Promise((r) =>
    engine.stdout.on('data', (chunk) => {
      seen += chunk.length
      if (chunk.includes('"type":"reply"') || chunk.toString().includes('"id":"req_b"')) r()
    }),
  )
  engine.stdin.write(JSON.stringify({ id: 'req_b', cmd: 'recognize', params: { image_paths: [image], title: '', beam_size: 1 } }) + '\n')
  await done
  await new Promise((r) => setTimeout(r, 0))
  const ms = performance.now() - t0
  engine.kill('SIGKILL')
  return ms
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (x, d = 1) => x.toFixed(d)

try {
  const ready = await withClient(app.session, 'async (c) => c.init("cpu")')
  if (!ready.ok) throw new Error(ready.error)
  await withClient(app.session, 'async (c) => { while (!c.isReady) await new Promise((r) => setTimeout(r, 10)) }')

  // 1. A flood of progress lines.
  const count = 100000
  setControl({ recognize: { progressCount: count } })
  const flood = []
  for (let i = 0; i < 3; i++) {
    const run = await withClient(app.session, RUN, image)
    if (!run.ok) throw new Error(run.error)
    flood.push(run.value)
  }
  const parse = []
  for (let i = 0; i < 3; i++) parse.push((await withClient(app.session, PARSE_PROGRESS, count)).value)
  const floodMs = median(flood.map((r) => r.ms))
  const parseMs = median(parse.map((r) => r.ms))
  console.log(`progress flood: ${count} lines (${fmt(parse[0].bytes / 1e6)} MB) in ${fmt(floodMs)} ms = ${fmt(count / (floodMs / 1000), 0)} lines/s`)
  const aloneMs = median([await standinAlone({ recognize: { progressCount: count } }), await standinAlone({ recognize: { progressCount: count } }), await standinAlone({ recognize: { progressCount: count } })])
  console.log(`  JSON.parse of the same lines in the page: ${fmt(parseMs)} ms; facility + client cost ${fmt(floodMs / parseMs)}x the parse`)
  console.log(`  the stand-in writing them into a plain pipe: ${fmt(aloneMs)} ms (part of the time above)`)
  console.log(`  longest page timer gap ${fmt(Math.max(...flood.map((r) => r.maxGap)))} ms; host calls during the flood ${flood.map((r) => r.calls).join('/')}, slowest ${fmt(Math.max(...flood.map((r) => r.maxCall)))} ms`)

  // 2. Reply lines from 1 MB to 16 MB: the cost per byte must stay flat.
  console.log('reply line | facility + client | JSON.parse alone | ratio | ns per byte | stand-in alone')
  const perByte = []
  const points = []
  for (const mb of [1, 2, 4, 8, 10, 16]) {
    const padBytes = mb * 1024 * 1024
    setControl({ recognize: { progressCount: 0, padBytes } })
    const runs = []
    for (let i = 0; i < 3; i++) {
      const run = await withClient(app.session, RUN, image)
      if (!run.ok) throw new Error(run.error)
      runs.push(run.value)
    }
    const ms = median(runs.map((r) => r.ms))
    const p = median(runs.map((r) => r.parseMs))
    const alone = []
    for (let i = 0; i < 3; i++) alone.push(await standinAlone({ recognize: { progressCount: 0, padBytes } }))
    const ns = (ms * 1e6) / runs[0].bytes
    perByte.push(ns)
    points.push([runs[0].bytes, ms])
    console.log(
      `${String(mb).padStart(6)} MB | ${fmt(ms).padStart(10)} ms | ${fmt(p).padStart(8)} ms | ${fmt(ms / p).padStart(5)}x | ${fmt(ns, 2)} | ${fmt(median(alone))} ms` +
        `  (timer gap ${fmt(Math.max(...runs.map((r) => r.maxGap)))} ms, slowest host call ${fmt(Math.max(...runs.map((r) => r.maxCall)))} ms)`,
    )
  }
  // Least squares over (bytes, ms): a straight line means a fixed cost per request plus a flat cost per byte.
  const n = points.length
  const mx = points.reduce((a, [x]) => a + x, 0) / n
  const my = points.reduce((a, [, y]) => a + y, 0) / n
  const slope = points.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / points.reduce((a, [x]) => a + (x - mx) ** 2, 0)
  const intercept = my - slope * mx
  const worst = Math.max(...points.map(([x, y]) => Math.abs(y - (intercept + slope * x)) / y))
  console.log(`fit: ${fmt(intercept)} ms + ${fmt(slope * 1e6, 1)} ns per byte, worst point ${fmt(worst * 100, 0)}% off the line`)
  console.log(
    `cost per byte at 16 MB against 1 MB: ${fmt(perByte.at(-1) / perByte[0], 2)} (linear: about 1 or below; buffering that rescans the line: about 16)`,
  )
} finally {
  await app.close()
  home.remove()
}
