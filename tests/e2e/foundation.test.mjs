// The real host in its window: title and size, host commands through the bridge, separate instances.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, makeHome, spawnHostWithBus, startDisplay, waitFor } from './lib/harness.mjs'
import { execFileSync } from 'node:child_process'
import { inPage } from './lib/page_modules.mjs'

describe('window and host commands', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  test('the window is titled and sized from the configuration', async () => {
    assert.equal(await app.session.title(), '澄岚曲谱')
    const rect = await app.session.windowRect()
    assert.equal(rect.width, 1200)
    assert.equal(rect.height, 800)
    const clamped = await app.session.setWindowRect({ width: 800, height: 500 })
    assert.equal(clamped.width, 900)
    assert.equal(clamped.height, 600)
    const larger = await app.session.setWindowRect({ width: 1500, height: 950 })
    assert.equal(larger.width, 1500)
  })

  test('greet answers through the bridge', async () => {
    assert.deepEqual(await invoke(app.session, 'greet', { name: '世界' }), {
      ok: true,
      value: '你好，世界！澄岚曲谱桌面端已就绪。',
    })
    assert.equal((await invoke(app.session, 'greet', { name: '' })).value, '你好，！澄岚曲谱桌面端已就绪。')
    const missing = await invoke(app.session, 'greet', {})
    assert.equal(missing.ok, false)
    assert.match(missing.error, /greet/)
    assert.match(missing.error, /name/)
  })

  test('names that are not exactly a command are not found', async () => {
    for (const name of ['Greet', 'greet ', '']) {
      assert.deepEqual(await invoke(app.session, name, {}), { ok: false, error: `Command ${name} not found` })
    }
  })

  test('get_model_dir answers a path that need not exist', async () => {
    const answer = await invoke(app.session, 'get_model_dir', {})
    assert.equal(answer.ok, true)
    assert.match(answer.value, /\/model-weights$/)
    assert.equal(answer.value, process.env.OMR_HOST_BINARY.replace(/\/[^/]+$/, '') + '/model-weights')
  })
})

describe('instances', () => {
  let display
  let home
  before(async () => {
    display = await startDisplay()
    home = makeHome()
  })
  after(() => {
    display?.stop()
    home?.remove()
  })

  test('two starts give two processes with a window each', async () => {
    const first = await spawnHostWithBus({ display: display.display, home })
    const second = await spawnHostWithBus({ display: display.display, home })
    try {
      const windows = await waitFor(
        () => {
          const out = execFileSync('xdotool', ['search', '--name', '^澄岚曲谱$'], {
            env: { ...process.env, DISPLAY: display.display },
          })
            .toString()
            .trim()
            .split('\n')
            .filter(Boolean)
          return out.length >= 2 && out
        },
        { what: 'two windows' },
      )
      const pids = new Set(
        windows.map((w) =>
          execFileSync('xdotool', ['getwindowpid', w], { env: { ...process.env, DISPLAY: display.display } })
            .toString()
            .trim(),
        ),
      )
      assert.deepEqual(pids, new Set([String(first.child.pid), String(second.child.pid)]))
    } finally {
      first.child.kill('SIGTERM')
      second.child.kill('SIGTERM')
      await Promise.all([first.exited, second.exited])
    }
  })
})

describe('the bridge answers our own page only', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  const callWithin = (session, ms) =>
    session.executeAsync(
      `const [ms, done] = arguments;
       const timer = setTimeout(() => done('no answer'), ms);
       document.addEventListener('omr:reply', (e) => { clearTimeout(timer); done(e.detail); });
       document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify({ id: 1, cmd: 'greet', args: { name: 'x' } }) }));`,
      [ms],
    )

  // A page from elsewhere never gets into the window (a navigation there is refused), so it cannot ask at all.
  test('a page from elsewhere never replaces ours, which keeps its answers', async () => {
    await app.session.execute(`location.href = 'data:text/html,<p>elsewhere</p>'`)
    await waitFor(() => app.output().includes('[window] refused navigation to data:text/html,<p>elsewhere</p>'), {
      what: 'the refusal',
    })
    assert.equal(await app.session.execute('return location.protocol'), 'omr:')
    assert.match(await callWithin(app.session, 15000), /"ok":true/)
  })
})

describe('large replies', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  test('replies of megabytes arrive whole, one after another', async () => {
    const dir = app.home.appData
    const path = `${dir}/large.txt`
    const text = '乐谱'.repeat(400_000) + 'end'
    const written = await inPage(
      app.session,
      async (load, dir, path, text) => {
        const fs = await load('platform/fs')
        await fs.mkdir(dir, { recursive: true })
        await fs.writeTextFile(path, text)
      },
      dir,
      path,
      text,
    )
    assert.equal(written.ok, true, written.error)
    for (let i = 0; i < 6; i++) {
      const read = await invoke(app.session, 'fs.read_text_file', { path })
      assert.equal(read.ok, true, read.error)
      assert.equal(read.value.length, text.length)
    }
    assert.equal((await invoke(app.session, 'greet', { name: 'still here' })).ok, true)
  })
})
