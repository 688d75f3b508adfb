// Page-call benchmark: round trips through the real bridge, relay, router and file facility against a raw
// script-message echo in a bare WebKitGTK window (the same isolated-world handler with reply, answering at
// once and doing nothing), for an empty call, a 1 MB text write and a 1 MB read, measured in one run.
// The file system's own cost of a write (hidden file, fsync, rename, directory fsync) is measured beside it.
// Usage: node bench/bridge/run.mjs [BUILD_DIR] [ROUNDS] [HOST_BUILD_DIR] (the host of another build, e.g. an
// older one, against the same echo)
import { spawn } from 'node:child_process'
import { closeSync, fsyncSync, mkdirSync, openSync, renameSync, writeFileSync, writeSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { baseEnv, launchApp, makeHome, startDisplay } from '../../tests/e2e/lib/harness.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const rounds = Number(process.argv[3] ?? 3)
const hostBuild = resolve(process.argv[4] ?? build)

// Runs in the page with the operations of one side; answers the median milliseconds of each.
const BENCH = `async (ops) => {
  const unit = '<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><lyric><text>乐谱第一页</text></lyric></note>\\n';
  const text = unit.repeat(Math.ceil(1048576 / new TextEncoder().encode(unit).length));
  await ops.keep(text);
  // The page's clock ticks in whole milliseconds: each figure is the mean of a run of calls, the median of 5 runs.
  const median = async (fn, count) => {
    for (let i = 0; i < 5; i++) await fn();
    const means = [];
    for (let run = 0; run < 5; run++) {
      const t = performance.now();
      for (let i = 0; i < count; i++) await fn();
      means.push((performance.now() - t) / count);
    }
    means.sort((a, b) => a - b);
    return means[2];
  };
  const read = await ops.read();
  if (read !== text) throw new Error('the read text differs: ' + String(read).length + ' against ' + text.length);
  return {
    bytes: new TextEncoder().encode(text).length,
    empty: await median(() => ops.empty(), 500),
    write: await median(() => ops.write(text), 10),
    read: await median(() => ops.read(), 10),
    // The echo once more, reading each text as UTF-8 as any handler that uses it must; the host already does.
    converted: ops.convertWrites ? (await ops.convertWrites(), await median(() => ops.write(text), 10)) : undefined,
  };
}`

// The same function in the real window, through the page's own bridge and file module.
const HOST = `const [done] = arguments;
  const bench = ${BENCH};
  (async () => {
    const bridge = await window.__omrTest.load('platform/bridge');
    const fs = await window.__omrTest.load('platform/fs');
    const at = { baseDir: 'appData' };
    const ops = {
      keep: (text) => fs.writeTextFile('bench.txt', text, at),
      empty: () => bridge.invoke('app.version'),
      write: (text) => fs.writeTextFile('bench.txt', text, at),
      read: () => fs.readTextFile('bench.txt', at),
    };
    return bench(ops);
  })().then(done, (error) => done({ error: String(error) }));`

function bare(display) {
  const home = makeHome()
  const script = join(home.path, 'bench.js')
  writeFileSync(script, BENCH)
  const child = spawn(join(build, 'bench/bridge/bench_echo_window'), [script], {
    env: baseEnv(display, home),
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  let out = ''
  child.stdout.on('data', (chunk) => (out += chunk))
  return new Promise((resolveRun, reject) =>
    child.on('exit', (code) => {
      home.remove()
      const result = code === 0 ? JSON.parse(out) : { error: `exit ${code}` }
      if (result.error) reject(new Error(result.error))
      else resolveRun(result)
    }),
  )
}

// Hidden file beside the target, its bytes to the disk, renamed over it, the directory to the disk.
function fileSystemWrite(dir, bytes) {
  const times = []
  const data = Buffer.alloc(bytes, 'a')
  for (let i = 0; i < 45; i++) {
    const t = performance.now()
    const hidden = join(dir, '.bench.txt.tmp')
    const fd = openSync(hidden, 'w')
    writeSync(fd, data)
    fsyncSync(fd)
    closeSync(fd)
    renameSync(hidden, join(dir, 'bench.txt'))
    const dirFd = openSync(dir, 'r')
    fsyncSync(dirFd)
    closeSync(dirFd)
    if (i >= 5) times.push(performance.now() - t)
  }
  times.sort((a, b) => a - b)
  return times[times.length >> 1]
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const display = await startDisplay()
const app = await launchApp({ display: display.display, binary: join(hostBuild, 'host/melvar-omr-desktop') })
const runs = { host: [], bare: [], fs: [] }
try {
  mkdirSync(app.home.appData, { recursive: true })
  for (let i = 0; i < rounds; i++) {
    runs.bare.push(await bare(display.display))
    const host = await app.session.executeAsync(HOST, [], 600000)
    if (host.error) throw new Error(host.error)
    runs.host.push(host)
    runs.fs.push(fileSystemWrite(join(app.home.path, 'tmp'), host.bytes))
  }
} finally {
  await app.close()
  display.stop()
}
const fmt = (ms) => `${ms.toFixed(3).padStart(8)} ms`
const fsMs = median(runs.fs)
console.log(`page call round trip, median of ${rounds} runs (each the median of 5 means of 500 empty calls, 10 writes, 10 reads)`)
console.log(`call          | host        | bare echo   | ratio`)
for (const op of ['empty', 'write', 'read']) {
  const h = median(runs.host.map((r) => r[op]))
  const b = median(runs.bare.map((r) => r[op]))
  console.log(`${op.padEnd(13)} | ${fmt(h)} | ${fmt(b)} | ×${(h / b).toFixed(2)}`)
}
const hw = median(runs.host.map((r) => r.write))
const bw = median(runs.bare.map((r) => r.write))
console.log(`1 MB write to the disk alone (hidden file, fsync, rename, directory fsync): ${fmt(fsMs)}`)
console.log(`write against echo + that disk work: ×${(hw / (bw + fsMs)).toFixed(2)}`)
const bc = median(runs.bare.map((r) => r.converted))
console.log(`bare echo reading the text as UTF-8: ${fmt(bc)}; write against that + the disk work: ×${(hw / (bc + fsMs)).toFixed(2)}`)
