// ctest-lock: account_service
// The history view in the real window, over records that real runs wrote: a signed-in user recognises two
// pages with the stand-in engine, then one page that fails; the view lists them with their thumbnails.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { makeScore } from '../fixtures/scores/makeScore.mjs'
import { waitFor } from './lib/harness.mjs'
import { inPage } from './lib/page_modules.mjs'
import { installEditor } from './lib/editor.mjs'
import { answerScriptDialog } from './lib/script_dialog.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'
import { startSignedIn } from './lib/signed_in.mjs'

const token = 'e2e-history-view-token'
const score = makeScore({ pages: 1, title: '小步舞曲', composer: 'Bach' })

let it, display, home, app, dialogs, openedLog, history
// The records of the runs, newest first: the failed page, then the successful run's second and first page.
let failed, page2, page1

const pageImage = (file, colour) => {
  execFileSync('convert', ['-size', '600x800', `xc:${colour}`, '-stroke', 'black', '-draw', 'line 40,200 560,200', file])
  return file
}
const stored = () => JSON.parse(readFileSync(join(home.appData, 'db', 'history.json'), 'utf8'))

/** One recognition of `images` from the empty work area, through the scripted open dialog. */
async function recognise(images, engine, finished) {
  await it.showRecognize()
  await waitFor(() => exec(`return !!document.querySelector('.recognize-section .empty-state')`), { what: 'the work area' })
  dialogs.push('open', images)
  await clickButton('选择图片或 PDF')
  await waitFor(() => exec(`return document.querySelectorAll('.thumbnail-item').length === ${images.length}`), { what: 'the pages' })
  it.setControl(engine)
  const before = existsSync(join(home.appData, 'db', 'history.json')) ? stored().length : 0
  await clickButton(`开始识别（${images.length} 页）`)
  await waitFor(() => exec(`return !!document.querySelector(${JSON.stringify(finished)})`), { timeoutMs: 30000, what: finished })
  await waitFor(() => stored().length === before + images.length, { what: 'the records' })
}

before(async () => {
  it = await startSignedIn({ token, score, before: (h) => (openedLog = installEditor(h)) })
  ;({ display, home, app, dialogs } = it)
  history = join(home.appData, 'history')
  const scans = join(home.path, 'scans')
  mkdirSync(scans)
  await recognise([pageImage(join(scans, 'p1.png'), 'lightyellow'), pageImage(join(scans, 'p2.png'), 'lightblue')], {},
    '.result-view .svg-container > svg')
  await recognise([pageImage(join(scans, 'p3.png'), 'mistyrose')], { commands: { recognize: { ok: false, error: '模型推理失败' } } },
    '.result-view .error-box')
  ;[failed, page2, page1] = stored()
  // An older record whose thumbnail lies outside the application data directory.
  const outside = join(home.path, 'outside_thumb.png')
  execFileSync('convert', ['-size', '120x90', 'xc:red', outside])
  const old = { ...page1, id: 'old', createdAt: Date.now() - 10 * 86_400_000, thumbnailPath: outside, title: 'Old/Title: 1', composer: '' }
  const added = await inPage(app.session, `async (load, record) => (await load('history/historyStore')).addHistoryRecord(record)`, old)
  assert.equal(added.ok, true, added.error)
})
after(() => it?.close())

const exec = (script, args = []) => app.session.execute(script, args)
const storedIds = () => stored().map((r) => r.id)

/** Shows the history view afresh (every visit loads the list again). */
async function showHistory() {
  await exec(`location.hash = '#/recognize'`)
  await waitFor(() => exec(`return !document.querySelector('.history-view')`), { what: 'the view to close' })
  await exec(`location.hash = '#/history'`)
  await waitFor(() => exec(`return document.querySelectorAll('.history-card').length > 0`), { what: 'the cards' })
}
async function click(css) {
  await app.session.click(await app.session.find(css))
}
const card = (id) => `.history-card[data-id="${id}"]`
async function clickButton(label) {
  for (const element of await app.session.findAll('button')) {
    if ((await app.session.text(element)).trim() === label) return app.session.click(element)
  }
  throw new Error(`no button ${label}`)
}
/** Accepts the confirmation box that is open and answers its text. */
async function acceptPrompt() {
  return (await answerScriptDialog(app)).message
}

describe('the list', () => {
  test('groups, cards and the thumbnails the runs wrote', async () => {
    await showHistory()
    await waitFor(() => exec(`return [...document.querySelectorAll('.history-card img')].every((i) => i.complete)`), {
      what: 'the thumbnails to settle',
    })
    const cards = await exec(`return [...document.querySelectorAll('.history-card')].map((c) => ({
      id: c.dataset.id, faint: c.classList.contains('no-thumb'), shown: (c.querySelector('img')?.naturalWidth ?? 0) > 0,
      text: c.innerText.replace(/\\s+/g, ' ').trim(), actions: c.querySelectorAll('.actions button').length }))`)
    assert.deepEqual(cards.map((c) => [c.id, c.faint, c.shown, c.actions]), [
      [failed.id, false, true, 0],
      [page2.id, false, true, 0],
      [page1.id, false, true, 3],
      ['old', true, false, 3], // its thumbnail lies outside: refused, so the placeholder shows
    ])
    for (const r of [failed, page2, page1]) assert.equal(r.thumbnailPath, join(history, `${r.id}_thumb.png`))
    assert.match(cards[0].text, /^失败 未命名乐曲 未知作曲家 \d\d-\d\d \d\d:\d\d 模型推理失败$/)
    const stats = [page1.systemCount && `${page1.systemCount} 行`, page1.measureCount && `${page1.measureCount} 小节`,
      `${page1.duration.toFixed(1)}s`].filter(Boolean).join(' · ')
    assert.equal(cards[2].text.replace(/^.*\d\d:\d\d /, ''), stats)
    assert.match(cards[2].text, /^小步舞曲 Bach /)
    assert.deepEqual(await exec(`return [...document.querySelectorAll('.group-label')].map((g) => g.textContent)`),
      ['今天', '更早'])
    assert.match(app.output(), /local files: refused .*outside_thumb\.png/)
    saveScreenshot(display.display, 'history-view')
  })
})

describe('actions', () => {
  const actionOf = (id, title) => `${card(id)} .actions button[title="${title}"]`

  test('export writes the MusicXML where the save dialog pointed', async () => {
    await showHistory()
    const target = join(home.path, 'exported', '小步舞曲.musicxml')
    mkdirSync(join(home.path, 'exported'))
    dialogs.push('save', target)
    await click(actionOf(page1.id, '导出 MusicXML'))
    await waitFor(() => existsSync(target) && readFileSync(target, 'utf8') === score, { what: 'the exported file' })
    assert.deepEqual(dialogs.asked().filter((a) => a.dialog === 'save').map((a) => [a.request.defaultPath, a.request.filters]), [
      ['小步舞曲.musicxml', [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }]],
    ])
  })

  test('a title holding "/" is proposed to the save dialog whole, as the name', async () => {
    await showHistory()
    const target = join(home.path, 'exported', 'old.musicxml')
    mkdirSync(join(home.path, 'exported'), { recursive: true })
    dialogs.push('save', target)
    await click(actionOf('old', '导出 MusicXML'))
    await waitFor(() => existsSync(target), { what: 'the exported file' })
    assert.deepEqual(dialogs.asked().at(-1).chooser, { folder: '', name: 'Old/Title: 1.musicxml' })
  })

  test('open in the editor writes a temporary copy and the opener hands it to the editor', async () => {
    await showHistory()
    const before = Date.now()
    await click(actionOf(page1.id, '用 MuseScore 打开'))
    const opened = await waitFor(() => existsSync(openedLog) && readFileSync(openedLog, 'utf8').trim(), {
      what: 'the editor to be started',
    })
    const match = /^(.*)\/omr_export_(\d+)\.musicxml$/.exec(opened)
    assert.ok(match, opened)
    assert.equal(match[1], home.env.TMPDIR)
    assert.ok(Number(match[2]) >= before && Number(match[2]) <= Date.now())
    assert.equal(readFileSync(opened, 'utf8'), score)
  })

  test('deleting the selection removes exactly those records and leaves their files', async () => {
    await showHistory()
    await clickButton('选择')
    await click(card(failed.id))
    await click(card(page2.id))
    await clickButton('删除 (2)')
    assert.equal(await acceptPrompt(), '确定删除 2 条历史记录吗？')
    await waitFor(() => storedIds().join() === `old,${page1.id}`, { what: 'the records to go' })
    await waitFor(() => exec(`return document.querySelectorAll('.history-card').length === 2`), { what: 'the list' })
    for (const file of [failed.thumbnailPath, page2.thumbnailPath, page1.thumbnailPath, page1.musicXmlPath])
      assert.ok(existsSync(file), file)
  })

  test('a record reopens in the result view and Back comes back', async () => {
    await showHistory()
    await click(card(page1.id))
    await waitFor(async () => (await app.session.url()).includes('#/result?'), { what: 'the result view' })
    const query = new URLSearchParams((await app.session.url()).split('?')[1])
    assert.deepEqual(Object.fromEntries(query), {
      historyId: page1.id, imagePath: page1.imagePath, musicXmlPath: join(history, `${page1.id}.musicxml`),
    })
    await waitFor(() => exec(`return !!document.querySelector('.result-view .svg-container > svg')`), {
      what: 'the score', timeoutMs: 30000,
    })
    assert.match(await exec(`return document.querySelector('.result-view').innerText`), /小步舞曲/)
    await clickButton('← 返回')
    await waitFor(async () => (await app.session.url()).endsWith('#/history'), { what: 'the history view' })
    await waitFor(() => exec(`return document.querySelectorAll('.history-card').length === 2`), { what: 'the list' })
  })

  test('of 1,200 records the newest 1,000 are listed', async () => {
    const now = Date.now()
    const many = Array.from({ length: 1200 }, (_, i) =>
      ({ id: `many-${i}`, createdAt: now - i * 60_000, imagePath: '', thumbnailPath: '', status: 'failed', errorMessage: 'x' }))
    writeFileSync(join(home.appData, 'db', 'history.json'), JSON.stringify(many, null, 2))
    await showHistory()
    const ids = await exec(`return [...document.querySelectorAll('.history-card')].map((c) => c.dataset.id)`)
    assert.equal(ids.length, 1000)
    assert.deepEqual([ids[0], ids[999]], ['many-0', 'many-999'])
  })
})
