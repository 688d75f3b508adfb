// The window shows our own pages only: script in our page cannot take the main view elsewhere, and a link
// or file dropped on the window does nothing. Each attack is refused; the page's own routes still work.
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, waitFor } from './lib/harness.mjs'
import { reaped } from './lib/reaper.mjs'

const dragSource = join(process.env.OMR_BUILD_DIR ?? join(import.meta.dirname, '../../build'), 'tests/drag_source')

describe('the main view stays on omr://localhost', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  const refusals = () => app.output().split('\n').filter((line) => line.startsWith('[window] refused'))
  const stillOurs = async (what) => {
    assert.match(await app.session.url(), /^omr:\/\/localhost\/index\.html#\//, what)
    assert.deepEqual(await invoke(app.session, 'app.version', {}), { ok: true, value: '0.2.1' }, what)
  }
  // One attack, as script in our page, then the host's refusal of `target`.
  async function attack(what, script, target) {
    await app.session.execute(script)
    await waitFor(() => refusals().includes(`[window] refused navigation to ${target}`), { what: `the refusal of ${what}` })
    await stillOurs(what)
  }

  const cases = [
    ['script navigation', `location.href = 'https://example.com/taken'`, 'https://example.com/taken'],
    ['location.replace', `location.replace('data:text/html,<title>taken</title>')`, 'data:text/html,<title>taken</title>'],
    ['a link', `const a = document.createElement('a'); a.href = 'https://example.com/link'; document.body.append(a); a.click()`,
      'https://example.com/link'],
    ['a form', `const f = document.createElement('form'); f.action = 'https://example.com/form'; f.method = 'post';
      document.body.append(f); f.submit()`, 'https://example.com/form'],
    ['a foreign frame', `const f = document.createElement('iframe'); f.src = 'https://example.com/frame'; document.body.append(f)`,
      'https://example.com/frame'],
    ['an asset: page', `location.href = 'asset://localhost/%2Fetc%2Fpasswd'`, 'asset://localhost/%2Fetc%2Fpasswd'],
    ['another host on our scheme', `location.href = 'omr://elsewhere/index.html'`, 'omr://elsewhere/index.html'],
    ['our host on another port', `location.href = 'omr://localhost:8080/index.html'`, 'omr://localhost:8080/index.html'],
  ]
  for (const [what, script, target] of cases) test(`${what} is refused`, () => attack(what, script, target))

  test('a new window opens nowhere', async () => {
    await app.session.execute(`window.open('https://example.com/popup');
      const a = document.createElement('a'); a.href = 'https://example.com/blank'; a.target = '_blank'; document.body.append(a); a.click()`)
    // Refused in order after the two attempts above.
    await attack('a navigation after them', `location.href = 'https://example.com/after-popups'`, 'https://example.com/after-popups')
    assert.equal((await app.session.command('GET', '/window/handles')).length, 1)
    assert.deepEqual(await invoke(app.session, 'window.get_all_windows', {}), { ok: true, value: ['main'] })
  })

  test('the page still moves between its own routes and reloads itself', async () => {
    await app.session.execute(`location.hash = '#/history'`)
    await waitFor(async () => (await app.session.url()).endsWith('#/history'), { what: 'the history route' })
    await app.session.execute('document.body.dataset.appReady = ""; location.reload()')
    await waitFor(() => app.session.execute('return document.body.dataset.appReady === "true"'), { what: 'the reload' })
    await stillOurs('after the reload')
  })

  // Another X client drags onto the window; it reports whether anything took the drop.
  async function drag(uri) {
    const env = { ...process.env, DISPLAY: app.display }
    const source = reaped(spawn(dragSource, [uri], { env, stdio: ['ignore', 'pipe', 'inherit'] }))
    let out = ''
    source.stdout.on('data', (chunk) => (out += chunk))
    await waitFor(() => out.includes('ready'), { what: 'the drag source' })
    const x = (...args) => execFileSync('xdotool', args, { env })
    x('mousemove', '60', '60')
    x('mousedown', '1')
    for (let i = 1; i <= 20; i++) x('mousemove', String(60 + i * 25), String(60 + i * 15))
    x('mouseup', '1')
    await waitFor(() => /refused|dropped/.test(out), { what: 'the end of the drag' })
    return out.trim().split('\n').at(-1)
  }

  test('a file or a link dropped on the window does nothing', async () => {
    await app.session.execute(`window.__drags = [];
      for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, () => window.__drags.push(type), true)`)
    const file = join(app.home.path, 'dropped.musicxml')
    writeFileSync(file, '<score-partwise/>')
    for (const uri of [`file://${file}`, 'https://example.com/dropped']) {
      assert.equal(await drag(uri), 'refused', uri)
      assert.deepEqual(await app.session.execute('return window.__drags'), [], uri)
      await stillOurs(uri)
    }
    assert.equal(refusals().some((line) => line.includes('dropped')), false)
  })
})
