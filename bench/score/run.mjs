// Score engraving benchmark: the toolkit's start, the first render and a zoom re-render of a 10-page score,
// in the application's real web view and in headless Chromium on the same page build, alternately, one fresh
// page load per round. Prints medians and the ratios web view / Chromium.
// Usage: node bench/score/run.mjs [BUILD_DIR (a test build)] [ROUNDS]
import { spawn } from 'node:child_process'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, normalize, resolve } from 'node:path'
import { freePort, launchApp, waitFor } from '../../tests/e2e/lib/harness.mjs'
import { WebDriverSession } from '../../tests/e2e/lib/webdriver.mjs'
import { makeScore } from '../../tests/fixtures/scores/makeScore.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const rounds = Number(process.argv[3] ?? 5)
const dist = join(build, 'web-dist')
const score = makeScore({ pages: 10, parts: 4, title: '基准' })
const options = { pageWidth: 2100, pageHeight: 2970, adjustPageHeight: false, breaks: 'encoded' }

// Runs in the page: the renderer module as the result view uses it.
const measureScript = `
  const [xml, options, done] = arguments;
  (async () => {
    const t0 = performance.now();
    const renderer = await window.__omrTest.load('recognition/scoreRenderer');
    const t1 = performance.now();
    await renderer.initVerovio();
    const t2 = performance.now();
    renderer.setScoreOptions({ scale: 50, ...options });
    const first = renderer.renderScorePage(xml, 1);
    const t3 = performance.now();
    renderer.setScoreOptions({ scale: 60, ...options });
    const zoomed = renderer.renderScorePage(xml, 1);
    const t4 = performance.now();
    done({ chunk: t1 - t0, start: t2 - t1, first: t3 - t2, zoom: t4 - t3, pages: renderer.getScorePageCount(),
           sizes: [first.length, zoomed.length] });
  })().catch((error) => done({ error: String(error) }));`

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
const policy =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"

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
  await session.navigate(url)
  await waitFor(() => session.execute('return !!window.__omrTest'), { what: 'the test hooks' })
  const sample = await session.executeAsync(measureScript, [score, options], 120000)
  if (sample.error) throw new Error(sample.error)
  if (sample.pages !== 10) throw new Error(`expected 10 pages, got ${sample.pages}`)
  return sample
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const server = await servePage()
const app = await launchApp({ binary: join(build, 'host/melvar-omr-desktop') })
const chromium = await startChromium()
const hostUrl = await app.session.url()
const samples = { webview: [], chromium: [] }
try {
  for (let i = 0; i < rounds; i++) {
    for (const kind of i % 2 ? ['chromium', 'webview'] : ['webview', 'chromium']) {
      samples[kind].push(kind === 'webview' ? await measure(app.session, hostUrl) : await measure(chromium.session, server.url))
    }
  }
} finally {
  await chromium.close()
  await app.close()
  server.close()
}

console.log(`10-page score (${score.length} characters of MusicXML, 4 parts), ${rounds} page loads each, medians in ms:`)
console.log('metric           web view   chromium   ratio')
for (const [key, label] of [['chunk', 'chunk load'], ['start', 'toolkit start'], ['first', 'first render'], ['zoom', 'zoom re-render']]) {
  const w = median(samples.webview.map((s) => s[key]))
  const c = median(samples.chromium.map((s) => s[key]))
  console.log(`${label.padEnd(16)} ${w.toFixed(1).padStart(8)}   ${c.toFixed(1).padStart(8)}   ${(w / c).toFixed(2)}`)
}
