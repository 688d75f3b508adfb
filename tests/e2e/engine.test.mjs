// The page's engine client through the real process facility and the stand-in engine.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { hostBinary, invoke, launchApp, makeHome, repoRoot, sleep, spawnHostWithBus, startDisplay, waitFor } from './lib/harness.mjs'
import { alive, clientLog, closeWindow, records, recordClient, status, withClient } from './lib/engine.mjs'

const fixtures = join(repoRoot, 'tests/fixtures/scores')
const score = readFileSync(join(fixtures, 'standin-score.musicxml'), 'utf8')

function engineHome() {
  const home = makeHome()
  const recordDir = join(home.path, 'engine-records')
  const controlFile = join(home.path, 'engine-control.json')
  return {
    home,
    recordDir,
    env: { OMR_STANDIN_RECORD: recordDir, OMR_STANDIN_CONTROL: controlFile },
    control: (value) => writeFileSync(controlFile, JSON.stringify(value)),
    starts: () => records(recordDir, 'starts.jsonl'),
  }
}

describe('the engine client with the real facility', () => {
  let app
  let engine
  let pages
  before(async () => {
    engine = engineHome()
    pages = join(engine.home.path, '乐谱 集')
    mkdirSync(pages)
    execFileSync('convert', ['-size', '600x800', 'xc:white', '-draw', 'line 40,100 560,100', join(pages, '第一页.png')])
    app = await launchApp({ home: engine.home, env: engine.env })
    await recordClient(app.session)
  })
  after(async () => {
    await app?.close()
    engine?.home.remove()
  })

  test('starts with its environment and goes spawning, running, loading, ready', async () => {
    assert.deepEqual(await withClient(app.session, 'async (c) => c.init("cpu")'), { ok: true, value: null })
    await waitFor(async () => (await status(app.session)).state === 'ready', { what: 'ready' })
    const { states } = await clientLog(app.session)
    assert.deepEqual(states, [
      ['spawning', '启动推理引擎…'],
      ['running', '引擎已启动，等待就绪…'],
      ['loading', '正在加载模型…'],
      ['ready', '引擎就绪'],
    ])
    const [start] = engine.starts()
    assert.deepEqual(start.env, { OMR_MODEL_DIR: join(dirname(hostBinary), 'model-weights'), OMR_DEVICE: 'cpu' })
    assert.deepEqual(start.argv, [])
    // The engine is the host's own child.
    assert.equal(readlinkSync(`/proc/${start.parent}/exe`), realpathSync(hostBinary))
  })

  test('pages are prepared from an image and a PDF, recognised with progress, and opened', async () => {
    const image = join(pages, '第一页.png')
    const prepared = await withClient(app.session, 'async (c, paths) => c.prepareFiles(paths)', [image, join(fixtures, 'two-pages.pdf')])
    assert.equal(prepared.ok, true, prepared.error)
    assert.equal(prepared.value.length, 3)
    assert.equal(prepared.value[0].originalPath, image)
    for (const page of prepared.value) {
      assert.match(page.thumbnail, /^data:image\/png;base64,/)
      assert.deepEqual([...Buffer.from(page.thumbnail.split(',')[1], 'base64').subarray(1, 4)], [...Buffer.from('PNG')])
    }

    engine.control({ recognize: { progressCount: 20 } })
    const result = await withClient(app.session, 'async (c, paths) => c.recognize(paths)', prepared.value.map((p) => p.imagePath))
    assert.equal(result.ok, true, result.error)
    assert.equal(result.value.xml_content, score)
    assert.deepEqual(
      { ...result.value, xml_content: undefined },
      { xml_content: undefined, num_pages: 3, title: '晨光练习曲', composer: '林间试作', num_systems: 2, num_measures: 8, elapsed_sec: 0.8 },
    )
    const progress = (await clientLog(app.session)).messages.filter((m) => m.type === 'progress')
    assert.equal(progress.length, 20)
    assert.deepEqual(progress.map((m) => m.progress), Array.from({ length: 20 }, (_, i) => (i + 1) / 20))
    assert.deepEqual((await withClient(app.session, 'async (c) => ({ ...c.progress })')).value, {
      stage: 'recognizing',
      progress: 1,
      message: '识别完成',
    })

    const copy = join(engine.home.env.TMPDIR, 'omr_export_晨光.musicxml')
    writeFileSync(copy, score)
    assert.deepEqual(await withClient(app.session, 'async (c, path) => c.openInApp(path)', copy), { ok: true, value: null })
    assert.deepEqual(records(engine.recordDir, 'opened.jsonl'), [{ path: copy }])

    // Chinese characters travel as themselves, not as escapes.
    const lines = records(engine.recordDir, 'requests.jsonl')
    const recognize = lines.find((l) => l.includes('"cmd":"recognize"'))
    assert.ok(recognize.includes('乐谱 集/第一页.png'), recognize)
    assert.ok(!lines.some((l) => l.includes('\\u')), lines.join('\n'))
    assert.match(recognize, /^\{"id":"req_\d+","cmd":"recognize","params":\{"image_paths":\[.*\],"title":"","beam_size":1\}\}$/)
  })

  test('a line that is not UTF-8 puts the status in "error", and later lines still count', async () => {
    engine.control({
      commands: {
        ping: {
          before: [{ base64: Buffer.from('{"type":"event","event":"x\xff"}\n', 'latin1').toString('base64') }, '{"type":"event","event":"engine_ready"}'],
        },
      },
    })
    const before = (await clientLog(app.session)).states.length
    const ping = await withClient(app.session, 'async (c) => c.ping()')
    assert.equal(ping.ok, true, ping.error)
    assert.equal(ping.value.pong, true)
    assert.deepEqual((await clientLog(app.session)).states.slice(before), [
      ['error', '标准输出的一行不是有效的 UTF-8 文本'],
      ['ready', '引擎就绪'],
    ])
  })

  test('a line on standard error that is not UTF-8 is only logged, its bad bytes replaced', async () => {
    await app.session.execute(`
      window.__stderrLines = []
      const error = console.error.bind(console)
      console.error = (...args) => { if (args[0] === '[sidecar:stderr]') window.__stderrLines.push(args[1]); error(...args) }`)
    const bad = Buffer.concat([Buffer.from('模型'), Buffer.from([0xff]), Buffer.from(' 警告\n')]).toString('base64')
    engine.control({ commands: { ping: { before: [{ stderr: bad }] } } })
    const before = (await clientLog(app.session)).states.length
    assert.equal((await withClient(app.session, 'async (c) => c.ping()')).ok, true)
    await waitFor(async () => (await app.session.execute('return window.__stderrLines')).length > 0, { what: 'the stderr line' })
    assert.deepEqual(await app.session.execute('return window.__stderrLines'), ['模型\uFFFD 警告'])
    assert.deepEqual((await clientLog(app.session)).states.slice(before), [])
    assert.equal((await status(app.session)).state, 'ready')
    engine.control({})
  })

  test('output lines reach the client as they are: quotes, backslashes, characters beyond the basic plane, NUL', async () => {
    const lines = ['say "乐谱" \\ back\\slash \t🎵', 'a\0b "🎵🎵"', '{"x":"\\u0000"}', '']
    const raw = lines.map((line) => ({ base64: Buffer.from(line + '\n').toString('base64') }))
    engine.control({ commands: { ping: { before: raw } } })
    await withClient(
      app.session,
      `async (c) => {
         window.__lines = []
         const onLine = c.onLine
         c.onLine = function (piece) { window.__lines.push(piece); return onLine.call(this, piece) }
       }`,
    )
    assert.equal((await withClient(app.session, 'async (c) => c.ping()')).ok, true)
    const seen = await app.session.execute('return window.__lines')
    assert.deepEqual(seen.slice(0, lines.length), lines)
    engine.control({})
  })

  test('replies out of order, duplicated, or among stray lines each reach their own request', async () => {
    engine.control({
      commands: {
        ping: { hold: true, before: ['loading weights…', 'null', '42'] },
        get_storage_info: { duplicate: true },
        detect_devices: { ok: false },
      },
    })
    const answers = await withClient(
      app.session,
      `async (c) => Promise.allSettled([c.ping(), c.getStorageInfo(), c.detectDevices()])
         .then((r) => r.map((x) => x.status === 'fulfilled' ? Object.keys(x.value).sort().join() : x.reason))`,
    )
    assert.deepEqual(answers.value, ['env,pid,pong', 'model_bytes,model_dir', '未知错误'])
    assert.equal((await withClient(app.session, 'async (c) => c.pending.size')).value, 0)
    assert.equal((await status(app.session)).state, 'ready')
    engine.control({})
  })

  test('exits with a code and by a signal show their messages and fail what waits', async () => {
    for (const [exit, message] of [
      [{ code: 1 }, '进程退出 (code=1, signal=null)'],
      [{ signal: 'SIGKILL' }, '进程退出 (code=null, signal=9)'],
    ]) {
      engine.control({ commands: { get_storage_info: { exit } } })
      if (!(await withClient(app.session, 'async (c) => c.isRunning')).value)
        assert.equal((await withClient(app.session, 'async (c) => c.init("cpu")')).ok, true)
      await waitFor(async () => (await status(app.session)).state === 'ready', { what: 'ready' })
      const waiting = await withClient(
        app.session,
        'async (c) => Promise.allSettled([c.getStorageInfo(), c.detectDevices()]).then((r) => r.map((x) => x.reason))',
      )
      assert.deepEqual(waiting.value, ['sidecar 进程已退出', 'sidecar 进程已退出'])
      assert.deepEqual(await status(app.session), { state: 'stopped', message })
      engine.control({})
    }
  })

  test('a write into a closed stdin fails at the writer and the host goes on', async () => {
    // The engine stops reading after its answer and reports a broken line, which leaves "error" with the handle held.
    const invalid = { base64: Buffer.from([0xff, 0x0a]).toString('base64') }
    engine.control({ commands: { ping: { closeStdin: true, after: [invalid] } } })
    assert.equal((await withClient(app.session, 'async (c) => c.init("cpu")')).ok, true)
    assert.equal((await withClient(app.session, 'async (c) => c.ping()')).ok, true)
    await waitFor(async () => (await status(app.session)).state === 'error', { what: 'error' })
    const prepare = await withClient(app.session, 'async (c) => c.prepareFiles(["/乐谱/一.png"])')
    assert.deepEqual(prepare, { ok: false, error: '写入失败: Broken pipe' })
    const stuck = engine.starts().at(-1).pid
    assert.ok(alive(stuck))
    assert.equal((await invoke(app.session, 'greet', { name: '仍在' })).ok, true)

    // A retry kills the engine whose handle is still held, then starts afresh.
    engine.control({})
    assert.deepEqual(await withClient(app.session, 'async (c) => c.init("cpu")'), { ok: true, value: null })
    await waitFor(() => !alive(stuck), { what: 'the stuck engine killed' })
    assert.notEqual(engine.starts().at(-1).pid, stuck)
  })
})

describe('no engine outlives the host', () => {
  test('a host killed with SIGKILL takes its engine with it', async () => {
    const engine = engineHome()
    const app = await launchApp({ home: engine.home, env: engine.env })
    let start
    try {
      assert.equal((await withClient(app.session, 'async (c) => c.detectDevices()')).ok, true)
      start = engine.starts()[0]
      assert.ok(alive(start.pid))
      // Started for a device query: no device in its environment.
      assert.deepEqual(start.env, { OMR_MODEL_DIR: join(dirname(hostBinary), 'model-weights'), OMR_DEVICE: null })
      // The host alone, as the driver does at the end of a session (the engine is not in its sights).
      process.kill(start.parent, 'SIGKILL')
      await waitFor(() => !alive(start.pid), { what: 'the engine gone' })
    } finally {
      await app.close()
      engine.home.remove()
    }
  })

  test('a clean close of the window ends the engine with the host', async () => {
    const display = await startDisplay()
    const engine = engineHome()
    try {
      const host = await spawnHostWithBus({
        display: display.display,
        home: engine.home,
        env: { ...engine.env, OMR_TEST_SPAWN_ON_START: 'omr-sidecar-bin' },
      })
      const [start] = await waitFor(() => engine.starts().length && engine.starts(), { what: 'the engine started' })
      assert.equal(start.parent, host.child.pid)
      // Asked again until it takes: the window may not be up yet when the engine already runs.
      const exit = await waitFor(
        async () => {
          closeWindow(display.display, '澄岚曲谱')
          return Promise.race([host.exited, sleep(1000).then(() => null)])
        },
        { what: 'the host to end' },
      )
      assert.deepEqual(exit, { code: 0, signal: null })
      await waitFor(() => !alive(start.pid), { what: 'the engine gone' })
    } finally {
      display.stop()
      engine.home.remove()
    }
  })
})
