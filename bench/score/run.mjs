// Score engraving benchmark: the toolkit's start, and for each score the first render, a page step and a zoom
// re-render, in the application's real web view and in headless Chromium on the same page build, alternately,
// one fresh page load per round. Each step is timed to its page being in the document and painted, with the
// longest block of the page's script thread during it (the largest gap between the ticks of a 1 ms timer).
// The web view runs once per JavaScriptCore setting below. Prints medians and the ratios web view / Chromium.
// Usage: node bench/score/run.mjs [BUILD_DIR (a test build)] [ROUNDS]
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, normalize, resolve } from 'node:path'
import { freePort, launchApp, waitFor } from '../../tests/e2e/lib/harness.mjs'
import { WebDriverSession } from '../../tests/e2e/lib/webdriver.mjs'
import { makeScore } from '../../tests/fixtures/scores/makeScore.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const rounds = Number(process.argv[3] ?? 3)
const dist = join(build, 'web-dist')
// A real orchestral score, and generated ones with more pages and bars than the real ones at hand (see
// tests/fixtures/scores/README.md).
const scores = [
  {
    name: 'real: 4 pages, 22 parts, 41 bars',
    xml: readFileSync(new URL('../../tests/fixtures/scores/orchestra-actor-prelude.musicxml', import.meta.url), 'utf8'),
    pages: 4,
  },
  { name: '10 pages, 4 parts, 120 bars', xml: makeScore({ pages: 10, parts: 4, title: '基准' }), pages: 10 },
  {
    name: '6 pages, 22 parts, 96 bars',
    xml: makeScore({ ensemble: 'orchestra', pages: 6, systemsPerPage: 2, measuresPerSystem: 8, tempo: true, title: '序曲' }),
    pages: 6,
  },
]
// The viewer's layout.
const options = { pageWidth: 2100, pageHeight: 2970, adjustPageHeight: true, breaks: 'encoded' }
// The engine's WebAssembly tiers: the in-place interpreter (the default), the older interpreter, and the
// in-place interpreter without the top compiler.
const settings = [
  { name: 'JavaScriptCore defaults', env: {} },
  { name: 'JSC_useWasmIPInt=false', env: { JSC_useWasmIPInt: 'false' } },
  { name: 'JSC_useOMGJIT=false', env: { JSC_useOMGJIT: 'false' } },
]

// Runs in the page: the renderer module as the score viewer uses it, each page put into the document.
const measureScript = `
  const [scores, options, done] = arguments;
  (async () => {
    let last = performance.now(), longest = 0;
    const ticker = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 1);
    const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const area = document.body.appendChild(document.createElement('div'));
    const timed = async (step) => {
      await painted();
      last = performance.now(); longest = 0;
      const t0 = performance.now();
      await step();
      await painted();
      return { ms: performance.now() - t0, block: longest };
    };
    const renderer = await window.__omrTest.load('recognition/scoreRenderer');
    const sample = { start: await timed(() => renderer.initVerovio()) };
    const show = async (xml, page, scale) => {
      const engraved = await renderer.renderScorePage(xml, page, { scale, ...options });
      area.innerHTML = engraved.svg;
      area.getBoundingClientRect();
      return engraved.pageCount;
    };
    sample.scores = [];
    for (const xml of scores) {
      let pages = 0;
      const first = await timed(async () => (pages = await show(xml, 1, 50)));
      const page = await timed(() => show(xml, 2, 50));
      const zoom = await timed(() => show(xml, 2, 60));
      sample.scores.push({ first, page, zoom, pages });
    }
    clearInterval(ticker);
    done(sample);
  })().catch((error) => done({ error: String(error) }));`

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
const policy =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:"

/** The same page build over loopback HTTP, with a policy as strict as the host's. */
async function servePage() {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://x').pathname
    const file = normalize(join(dist, path === '/' ? 'index.html' : path))
    try {
      if (!file.startsWith(dist)) throw new Error('outside')
      const body = await readFile(file)
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'content-security-policy': policy })
      response.end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  const port = await freePort()
  await new Promise((r) => server.listen(port, '127.0.0.1', r))
  return { url: `http://127.0.0.1:${port}/`, close: () => server.close() }
}

async function startChromium() {
  const port = await freePort()
  const driver = spawn('chromedriver', [`--port=${port}`], { stdio: 'ignore' })
  const base = `http://127.0.0.1:${port}`
  await waitFor(async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) })).ok, { what: 'chromedriver' })
  const session = await WebDriverSession.create(base, {
    alwaysMatch: {
      browserName: 'chrome',
      'goog:chromeOptions': { binary: '/usr/bin/chromium', args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=1200,800'] },
    },
  })
  return {
    session,
    async close() {
      await session.close()
      driver.kill('SIGTERM')
    },
  }
}

async function measure(session, url) {
  // a fresh load of the page (the application's window goes nowhere but its own page, so reload it in place)
  if ((await session.url()) === url) await session.execute('window.__stale = true; location.reload()')
  else await session.navigate(url)
  await waitFor(() => session.execute('return !window.__stale && !!window.__omrTest'), { what: 'the test hooks' })
  const sample = await session.executeAsync(measureScript, [scores.map((s) => s.xml), options], 300000)
  if (sample.error) throw new Error(sample.error)
  sample.scores.forEach((s, i) => {
    if (s.pages !== scores[i].pages) throw new Error(`${scores[i].name}: expected ${scores[i].pages} pages, got ${s.pages}`)
  })
  return sample
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const steps = (sample) => ({
  start: sample.start,
  ...Object.fromEntries(sample.scores.flatMap((s, i) => ['first', 'page', 'zoom'].map((k) => [`${i}.${k}`, s[k]]))),
})

const server = await servePage()
const chromium = await startChromium()
const results = []
try {
  for (const setting of settings) {
    const app = await launchApp({ binary: join(build, 'host/melvar-omr-desktop'), env: setting.env })
    const hostUrl = await app.session.url()
    const samples = { webview: [], chromium: [] }
    try {
      for (let i = 0; i < rounds; i++) {
        for (const kind of i % 2 ? ['chromium', 'webview'] : ['webview', 'chromium']) {
          samples[kind].push(steps(kind === 'webview' ? await measure(app.session, hostUrl) : await measure(chromium.session, server.url)))
        }
      }
    } finally {
      await app.close()
    }
    results.push({ setting, samples })
  }
} finally {
  await chromium.close()
  server.close()
}

const labels = { start: 'toolkit start', first: 'first render', page: 'page step', zoom: 'zoom re-render' }
console.log(`${rounds} page loads each; medians in ms; block = longest block of the page's script thread during the step`)
for (const { setting, samples } of results) {
  console.log(`\nweb view: ${setting.name}`)
  console.log('score                        step              web view   chromium   ratio   block (web view)   block (chromium)')
  for (const key of Object.keys(samples.webview[0])) {
    const [index, step] = key.includes('.') ? key.split('.') : [null, key]
    const value = (kind, field) => median(samples[kind].map((s) => s[key][field]))
    const [w, c] = [value('webview', 'ms'), value('chromium', 'ms')]
    console.log(
      `${(index === null ? '' : scores[index].name).padEnd(34)} ${labels[step].padEnd(15)} ${w.toFixed(1).padStart(10)} ${c.toFixed(1).padStart(10)}` +
        `   ${(w / c).toFixed(2).padStart(5)}   ${value('webview', 'block').toFixed(1).padStart(16)}   ${value('chromium', 'block').toFixed(1).padStart(16)}`,
    )
  }
}
