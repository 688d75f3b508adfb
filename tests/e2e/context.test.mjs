// The page under its policy in the real window: what the policy allows and refuses, the entry document
// as the last fallback, the script hashes against the served bytes, the version, the global object, the icon.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, waitFor } from './lib/harness.mjs'

describe('the page under its policy', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  const run = (body, args = []) => app.session.executeAsync(`const done = arguments[arguments.length - 1];\n${body}`, args)

  test('eval of script text is refused, a WebAssembly module compiles', async () => {
    const answer = await run(`
      const outcome = {};
      try { outcome.eval = String(eval('1 + 1')) } catch (error) { outcome.eval = error.name }
      try { outcome.fn = String(new Function('return 2')()) } catch (error) { outcome.fn = error.name }
      WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))
        .then((module) => done({ ...outcome, wasm: module instanceof WebAssembly.Module }))
        .catch((error) => done({ ...outcome, wasm: String(error) }))`)
    assert.deepEqual(answer, { eval: 'EvalError', fn: 'EvalError', wasm: true })
  })

  test('an inline script without its hash does not run; inline styles apply; an image from a data: URL loads', async () => {
    const answer = await run(`
      const style = document.createElement('style');
      style.textContent = 'body { --omr-probe: 7 }';
      document.head.appendChild(style);
      const result = { style: getComputedStyle(document.body).getPropertyValue('--omr-probe').trim() };
      document.addEventListener('securitypolicyviolation', (event) => {
        result.violated = event.violatedDirective.startsWith('script-src');
        result.ran = window.__inlineRan === true;
        const image = new Image();
        image.onload = () => done({ ...result, image: image.naturalWidth });
        image.onerror = () => done({ ...result, image: 'error' });
        image.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
      }, { once: true });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);`)
    assert.deepEqual(answer, { style: '7', violated: true, ran: false, image: 1 })
  })

  test('the version query answers 0.2.1', async () => {
    assert.deepEqual(await invoke(app.session, 'app.version'), { ok: true, value: '0.2.1' })
  })

  test('a request for a file that is not in the table answers the entry document', async () => {
    const answer = await run(`
      const read = (path) => fetch(path).then(async (r) =>
        [r.status, await r.text(), r.headers.get('content-security-policy'), r.headers.get('content-type')]);
      Promise.all(['/', '/favicon.ico', '/assets/no-such-chunk.js', '/index.html/'].map(read)).then(done, (e) => done(String(e)))`)
    const [entry, ...others] = answer
    assert.equal(entry[0], 200)
    assert.match(entry[1], /<div id="app"><\/div>/)
    assert.equal(entry[3], 'text/html')
    for (const other of others) assert.deepEqual(other, entry)
  })

  test('a percent-encoded request path is decoded before the lookup', async () => {
    const answer = await run(`
      const path = new URL(document.querySelector('script[src]').src).pathname;
      const read = (p) => fetch(p).then(async (r) => [r.headers.get('content-type'), await r.text()]);
      Promise.all([read(path), read(path.replace('/assets/', '/assets%2F').replace('.js', '%2Ejs'))]).then(done, (e) => done(String(e)))`)
    assert.equal(answer[0][0], 'text/javascript')
    assert.deepEqual(answer[1], answer[0])
  })

  test("the entry document's policy lists a hash for every script it loads, equal to the served bytes", async () => {
    const answer = await run(`
      const hash = async (bytes) => "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))) + "'";
      (async () => {
        const policy = (await fetch('/')).headers.get('content-security-policy');
        const urls = [...document.querySelectorAll('script[src], link[rel=modulepreload]')].map((e) => e.src || e.href);
        const hashes = [];
        for (const url of urls) hashes.push(await hash(await (await fetch(url)).arrayBuffer()));
        return { policy, hashes, type: (await fetch(urls[0])).headers.get('content-type') };
      })().then(done, (e) => done(String(e)))`)
    const directives = Object.fromEntries(
      answer.policy.split('; ').map((d) => {
        const [name, ...values] = d.split(' ')
        return [name, values]
      }),
    )
    assert.deepEqual(directives['script-src'].slice(0, 3), ["'self'", "'unsafe-inline'", "'wasm-unsafe-eval'"])
    assert.ok(answer.hashes.length > 0)
    for (const h of answer.hashes) assert.ok(directives['script-src'].includes(h), `${h} in ${answer.policy}`)
    assert.deepEqual(directives['img-src'], ["'self'", 'data:', 'asset:', 'https:'])
    assert.equal(answer.type, 'text/javascript')
  })

  test('the global object carries every facility and calls the host beside the page bridge', async () => {
    const answer = await run(`
      const api = window.__OMR__;
      const names = ['deepLink', 'dialog', 'fs', 'http', 'processControl', 'process', 'sql', 'updater'].filter((n) => api && api[n]);
      const bridge = new Promise((resolve) => {
        const id = 7e9;
        document.addEventListener('omr:reply', function onReply(event) {
          const message = JSON.parse(event.detail);
          if (message.id !== id) return;
          document.removeEventListener('omr:reply', onReply);
          resolve(message.value);
        });
        document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify({ id, cmd: 'greet', args: { name: 'a' } }) }));
      });
      Promise.all([api.app.version(), bridge, api.core.invoke('app.no_such_operation').catch((e) => 'refused: ' + e)])
        .then(([version, greeting, refused]) => done({ names, version, greeting, refused: refused.startsWith('refused: ') }))`)
    assert.deepEqual(answer, {
      names: ['deepLink', 'dialog', 'fs', 'http', 'processControl', 'process', 'sql', 'updater'],
      version: '0.2.1',
      greeting: '你好，a！澄岚曲谱桌面端已就绪。',
      refused: true,
    })
  })

  test('the window is resizable, decorated, visible and focused, and nothing more', async () => {
    const ask = async (op) => (await invoke(app.session, op)).value
    const flags = {}
    for (const op of ['is_resizable', 'is_decorated', 'is_visible', 'is_closable', 'is_fullscreen', 'is_maximized', 'is_always_on_top'])
      flags[op] = await ask(`window.${op}`)
    assert.deepEqual(flags, {
      is_resizable: true,
      is_decorated: true,
      is_visible: true,
      is_closable: true,
      is_fullscreen: false,
      is_maximized: false,
      is_always_on_top: false,
    })
    await waitFor(() => ask('window.is_focused'), { what: 'the window to have the focus' })
  })

  test('the window carries the 32 by 32 default icon', async () => {
    const env = { ...process.env, DISPLAY: app.display }
    const window = await waitFor(() => execFileSync('xdotool', ['search', '--name', '^澄岚曲谱$'], { env }).toString().trim().split('\n')[0], {
      what: 'the window',
    })
    const icon = execFileSync('xprop', ['-id', window, '_NET_WM_ICON'], { env }).toString()
    assert.match(icon, /Icon \(32 x 32\)/)
  })
})
