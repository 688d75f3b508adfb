// ctest-lock: account_service
// The main road in the real window with the stand-in engine: pick pages in the open dialog, drag them into
// order, recognise, see the engraved score, save it through the real GTK save dialog, open it in the editor,
// and find every run, successful, failed or timed out, in the history.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { waitFor } from './lib/harness.mjs'
import { records } from './lib/engine.mjs'
import { inPage } from './lib/page_modules.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'
import { startSignedIn } from './lib/signed_in.mjs'
import { makeScore } from '../fixtures/scores/makeScore.mjs'

const token = 'e2e-recognition-token'
const score = makeScore({ pages: 3, parts: 3, title: '弦乐三重奏', composer: '林小满' })

/** Three page images a person could have scanned: four staves and the page number. */
function makePageImages(dir) {
  mkdirSync(dir, { recursive: true })
  const font = execFileSync('fc-match', ['-f', '%{file}', 'WenQuanYi Micro Hei']).toString()
  return [1, 2, 3].map((n) => {
    const file = join(dir, `page-${n}.${n === 2 ? 'jpg' : 'png'}`)
    const staves = []
    for (let system = 0; system < 4; system++) {
      for (let line = 0; line < 5; line++) {
        const y = 180 + system * 170 + line * 12
        staves.push('-draw', `line 60,${y} 790,${y}`)
      }
    }
    execFileSync('convert', ['-size', '850x1100', 'xc:white', '-stroke', 'black', '-strokewidth', '2', ...staves,
      '-stroke', 'none', '-fill', 'black', '-font', font, '-pointsize', '48', '-annotate', '+330+1060', `第 ${n} 页`, file])
    return file
  })
}

describe('recognition', () => {
  let it, display, home, images, dialogs, recordDir
  const session = () => it.app.session
  const js = (script, args) => it.js(script, args)
  const exists = (css) => it.exists(css)
  const textOf = (css) => it.textOf(css)
  const history = () => {
    const file = join(home.appData, 'db/history.json')
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : []
  }
  const historyFiles = () => (existsSync(join(home.appData, 'history')) ? readdirSync(join(home.appData, 'history')).sort() : [])
  const storePages = async () =>
    (await inPage(session(), `async (load) => {
      const store = (await load('recognition/recognitionStore')).useRecognitionStore();
      return { pages: store.pages.map((p) => p.imagePath), result: store.result, recognizing: store.recognizing };
    }`)).value
  const engineProgress = async () =>
    (await inPage(session(), `async (load) => (await load('engine/sidecarClient')).sidecarClient.progress.message`)).value
  const setControl = (value) => it.setControl(value)
  const clickText = (css, text) => it.clickText(css, text)

  /** Picks the three images through the (scripted) open dialog and waits for their tiles. */
  async function pickPages() {
    // Whatever a test before left, start from the empty work area.
    await it.showRecognize()
    await waitFor(() => exists('.recognize-section .empty-state'), { what: 'the empty work area' })
    dialogs.push('open', images)
    await clickText('button', '选择图片或 PDF')
    await waitFor(async () => (await js('return document.querySelectorAll(".thumbnail-item").length')) === 3, { what: 'three tiles' })
  }

  before(async () => {
    it = await startSignedIn({ token, score, before: (h) => (images = makePageImages(join(h.path, 'scans'))) })
    ;({ display, home, dialogs } = it)
    recordDir = join(home.path, 'engine-records')
  })
  after(() => it?.close())

  test('pick, reorder, recognise, save, open in the editor; every page recorded', async () => {
    await pickPages()
    const [openRequest] = dialogs.asked()
    assert.equal(openRequest.dialog, 'open')
    assert.equal(openRequest.request.multiple, true)
    assert.deepEqual(openRequest.request.filters, [{ name: '乐谱文件', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'tiff', 'pdf'] }])
    assert.equal(await textOf('.btn.wide'), '开始识别（3 页）')
    saveScreenshot(display.display, 'recognize-three-pages')

    // Drag the first tile onto the third with a real pointer: order 2, 3, 1.
    const centres = await js(`return [...document.querySelectorAll('.thumbnail-item')].map((tile) => {
      const r = tile.querySelector('.thumb-img').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    })`)
    const to = ([x, y], duration = 100) => ({ type: 'pointerMove', origin: 'viewport', x, y, duration })
    await session().actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          to(centres[0], 0),
          { type: 'pointerDown', button: 0 },
          to([centres[0][0] + 20, centres[0][1]]),
          to(centres[1]),
          to(centres[2]),
          { type: 'pointerUp', button: 0 },
        ],
      },
    ])
    const [first, second, third] = images
    assert.deepEqual((await storePages()).pages, [second, third, first])
    assert.equal(await exists('.preview-overlay'), false, 'a drag is no click')
    saveScreenshot(display.display, 'recognize-reordered')

    // A plain click previews; the backdrop closes it.
    await session().click((await session().findAll('.thumbnail-item'))[0])
    await waitFor(() => exists('.preview-overlay .preview-img'), { what: 'the preview' })
    await session().click(await session().find('.preview-close'))
    await waitFor(async () => !(await exists('.preview-overlay')))

    setControl({ commands: { recognize: { delayMs: 1500 } } })
    await clickText('.btn.wide', '开始识别')
    await waitFor(() => exists('.result-view .progress-bar'), { what: 'the progress bar' })
    assert.equal(await textOf('.progress-label'), '识别中…')
    saveScreenshot(display.display, 'result-recognizing')
    await waitFor(() => exists('.result-view .svg-container > svg'), { timeoutMs: 30000, what: 'the engraved score' })
    const meta = await js('return [...document.querySelectorAll(".result-meta dt, .result-meta dd")].map((e) => e.textContent.trim())')
    const { result } = await storePages()
    assert.deepEqual(meta, ['标题', '弦乐三重奏', '作曲家', '林小满', '行数', String(result.num_systems), '小节数',
      String(result.num_measures), '耗时', `${result.elapsed_sec}s`])
    assert.equal(await textOf('.page-info'), '1 / 3')
    saveScreenshot(display.display, 'result-done')

    // Save through the real GTK save dialog: the proposed name, then a path typed by "the user".
    // ASCII only: xdotool drops characters that are not on the keyboard map when the machine is busy
    // (Chinese paths through the file facility are covered by the engine's end-to-end test).
    const saved = join(home.path, 'exports', 'trio.musicxml')
    mkdirSync(join(home.path, 'exports'))
    await clickText('button', '保存 MusicXML')
    const dialogWindow = await waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^(保存|Save)'], { env: { ...process.env, DISPLAY: display.display } })
          .toString().trim().split('\n')[0]
      } catch {
        return false
      }
    }, { what: 'the save dialog' })
    const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } })
    xdo('windowfocus', '--sync', dialogWindow)
    xdo('key', 'ctrl+a')
    xdo('type', '--delay', '20', saved)
    saveScreenshot(display.display, 'result-save-dialog', { wholeScreen: true })
    xdo('key', 'Return')
    await waitFor(() => existsSync(saved), { what: 'the saved file' })
    assert.deepEqual(readFileSync(saved), Buffer.from(score, 'utf8'))
    assert.equal(await exists('.result-view .error-box'), false)

    await clickText('button', '用 MuseScore 打开')
    const [opened] = await waitFor(() => records(recordDir, 'opened.jsonl').length > 0 && records(recordDir, 'opened.jsonl'), { what: 'open_in_app' })
    assert.match(opened.path, new RegExp(`^${home.env.TMPDIR}/omr_export_\\d+\\.musicxml$`))
    assert.equal(readFileSync(opened.path, 'utf8'), score)

    const records3 = history()
    assert.equal(records3.length, 3)
    assert.deepEqual(records3.map((r) => r.imagePath), [first, third, second])
    const withXml = records3[2]
    assert.deepEqual(Object.keys(withXml), ['id', 'createdAt', 'imagePath', 'thumbnailPath', 'musicXmlPath', 'status', 'title',
      'composer', 'systemCount', 'measureCount', 'duration'])
    assert.equal(withXml.musicXmlPath, join(home.appData, 'history', `${withXml.id}.musicxml`))
    assert.equal(readFileSync(withXml.musicXmlPath, 'utf8'), score)
    for (const record of records3.slice(0, 2)) assert.equal('musicXmlPath' in record || 'duration' in record, false)
    for (const record of records3) {
      assert.equal(record.thumbnailPath, join(home.appData, 'history', `${record.id}_thumb.png`))
      assert.equal(readFileSync(record.thumbnailPath).subarray(1, 4).toString(), 'PNG')
    }
    assert.deepEqual(historyFiles().filter((f) => f.endsWith('.musicxml')), [`${withXml.id}.musicxml`])
    assert.equal(historyFiles().filter((f) => f.endsWith('_thumb.png')).length, 3)

    // Back leaves an empty store and the empty work area.
    await clickText('.back-btn', '返回')
    await waitFor(() => exists('.recognize-section .empty-state'), { what: 'the empty work area' })
  })

  test('a run the engine refuses records three failed pages and no MusicXML', async () => {
    const before = history().length
    const scores = historyFiles().filter((f) => f.endsWith('.musicxml')).length
    await pickPages()
    setControl({ commands: { recognize: { ok: false, error: '模型推理失败' } } })
    await clickText('.btn.wide', '开始识别')
    await waitFor(() => exists('.result-view .error-box'), { what: 'the error box' })
    assert.equal(await textOf('.error-box .error'), '识别失败: 模型推理失败')
    const failed = await waitFor(() => history().length === before + 3 && history(), { what: 'three failed records' })
    for (const record of failed.slice(0, 3)) {
      assert.deepEqual(Object.keys(record), ['id', 'createdAt', 'imagePath', 'thumbnailPath', 'status', 'errorMessage', 'duration'])
      assert.equal(record.status, 'failed')
      assert.equal(record.errorMessage, '模型推理失败')
    }
    assert.equal(historyFiles().filter((f) => f.endsWith('.musicxml')).length, scores)
    assert.equal(await exists('.result-content'), false)
    await clickText('.error-box button', '返回重试')
    await waitFor(() => exists('.recognize-section .empty-state'))
  })

  test('a recognition that outlives the 30-second time-out fails, and its late reply changes nothing', async () => {
    const before = history().length
    await pickPages()
    setControl({
      commands: {
        recognize: { delayMs: 31000, after: [{ json: { type: 'progress', stage: 'late', progress: 0.5, message: '迟到的回复已到' } }] },
      },
    })
    await clickText('.btn.wide', '开始识别')
    await waitFor(() => exists('.result-view .error-box'), { timeoutMs: 40000, what: 'the time-out' })
    assert.equal(await textOf('.error-box .error'), '识别失败: 命令 recognize 超时 (30000ms)')
    await waitFor(() => history().length === before + 3, { what: 'three failed records' })
    // The progress line written after the late reply shows the reply has been read.
    await waitFor(async () => (await engineProgress()) === '迟到的回复已到', { timeoutMs: 10000, what: 'the late reply' })
    const state = await storePages()
    assert.equal(state.result, null)
    assert.equal(state.recognizing, false)
    assert.equal(await exists('.result-content'), false)
    assert.equal(await textOf('.error-box .error'), '识别失败: 命令 recognize 超时 (30000ms)')
    assert.equal(history().length, before + 3)
    assert.equal(history()[0].errorMessage, '命令 recognize 超时 (30000ms)')
  })
})
