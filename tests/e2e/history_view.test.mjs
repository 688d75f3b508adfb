// The history view in the real window: records and files under the real application data directory.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { makeScore } from '../fixtures/scores/makeScore.mjs'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { dialogScript } from './lib/page_modules.mjs'

const artifacts = join(process.env.OMR_BUILD_DIR ?? '/tmp', 'e2e-artifacts')
const png = (colour) => execFileSync('convert', ['-size', '120x90', `xc:${colour}`, 'png:-'])

let app
let home
let history
let records
let openedLog
let dialogs
const score = makeScore({ pages: 1, title: '小步舞曲', composer: 'Bach' })

// A stand-in score editor, registered with the desktop as the application for MusicXML and XML files:
// the real opener starts it, and it records what it was asked to open.
function installEditor(home) {
  const bin = join(home.path, 'bin')
  const log = join(home.path, 'opened.log')
  mkdirSync(bin, { recursive: true })
  writeFileSync(join(bin, 'editor'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`)
  chmodSync(join(bin, 'editor'), 0o755)
  const types = ['application/vnd.recordare.musicxml+xml', 'application/xml', 'text/xml']
  const applications = join(home.env.XDG_DATA_HOME, 'applications')
  mkdirSync(applications, { recursive: true })
  writeFileSync(join(applications, 'omr-test-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test editor\nExec=${join(bin, 'editor')} %f\nMimeType=${types.join(';')};\n`)
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=omr-test-editor.desktop`).join('\n')}\n`)
  return log
}

const record = (id, createdAt, fields) => ({
  id, createdAt, imagePath: `/pages/${id}.png`, thumbnailPath: join(history, `${id}_thumb.png`), ...fields,
})

before(async () => {
  home = makeHome()
  history = join(home.appData, 'history')
  mkdirSync(history, { recursive: true })
  const now = Date.now()
  // One run of two pages (the first carries the MusicXML), a failed run, an older run whose thumbnail
  // lies outside the application data directory.
  records = [
    record('run2-page2', now - 1000, { status: 'success', title: '小步舞曲', composer: 'Bach', systemCount: 3, measureCount: 12 }),
    record('run2-page1', now - 1001, { musicXmlPath: join(history, 'run2-page1.musicxml'), status: 'success',
      title: '小步舞曲', composer: 'Bach', systemCount: 3, measureCount: 12, duration: 12.34 }),
    record('failed', now - 2000, { status: 'failed', errorMessage: '引擎未就绪，请先初始化', duration: 0.5 }),
    { ...record('old', now - 10 * 86_400_000, { musicXmlPath: join(history, 'old.musicxml'), status: 'success',
      title: 'Old/Title: 1', composer: '', systemCount: 1, measureCount: 4, duration: 1 }),
      thumbnailPath: join(home.path, 'outside_thumb.png') },
  ]
  for (const [r, colour] of [[records[0], 'steelblue'], [records[1], 'seagreen'], [records[2], 'orange']])
    writeFileSync(r.thumbnailPath, png(colour))
  writeFileSync(join(home.path, 'outside_thumb.png'), png('red'))
  writeFileSync(join(history, 'run2-page1.musicxml'), score)
  writeFileSync(join(history, 'old.musicxml'), score)
  mkdirSync(join(home.appData, 'db'), { recursive: true })
  writeFileSync(join(home.appData, 'db', 'history.json'), JSON.stringify(records, null, 2))
  openedLog = installEditor(home)
  dialogs = dialogScript(home)
  app = await launchApp({ home, env: dialogs.env })
  // The first start shows the guide; it is not what this file is about.
  if (await waitFor(() => exec(`return !!document.querySelector('.onboarding-overlay')`), { timeoutMs: 5000 }).catch(() => false))
    await click('.onboarding-overlay .close-btn')
})
after(async () => {
  await app?.close()
  home?.remove()
})

const exec = (script, args = []) => app.session.execute(script, args)
const storedIds = () => JSON.parse(readFileSync(join(home.appData, 'db', 'history.json'), 'utf8')).map((r) => r.id)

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
  const text = await waitFor(() => app.session.command('GET', '/alert/text'), { what: 'a prompt' })
  await app.session.command('POST', '/alert/accept', {})
  return text
}

describe('the list', () => {
  test('groups, cards and thumbnails from the application data directory', async () => {
    await showHistory()
    await waitFor(() => exec(`return [...document.querySelectorAll('.history-card img')].every((i) => i.complete)`), {
      what: 'the thumbnails to settle',
    })
    const cards = await exec(`return [...document.querySelectorAll('.history-card')].map((c) => ({
      id: c.dataset.id, faint: c.classList.contains('no-thumb'),
      width: c.querySelector('img')?.naturalWidth ?? 0, text: c.innerText.replace(/\\s+/g, ' ').trim(),
      actions: c.querySelectorAll('.actions button').length }))`)
    assert.deepEqual(cards.map((c) => [c.id, c.faint, c.width, c.actions]), [
      ['run2-page2', false, 120, 0],
      ['run2-page1', false, 120, 3],
      ['failed', false, 120, 0],
      ['old', true, 0, 3], // its thumbnail lies outside: refused, so the placeholder shows
    ])
    assert.match(cards[1].text, /小步舞曲 Bach \d\d-\d\d \d\d:\d\d 3 行 · 12 小节 · 12\.3s/)
    assert.match(cards[2].text, /失败 未命名乐曲 未知作曲家 .* 引擎未就绪，请先初始化/)
    assert.deepEqual(await exec(`return [...document.querySelectorAll('.group-label')].map((g) => g.textContent)`),
      ['今天', '更早'])
    assert.match(app.output(), /local files: refused .*outside_thumb\.png/)
    mkdirSync(artifacts, { recursive: true })
    writeFileSync(join(artifacts, 'history_view.png'), await app.session.screenshot())
  })
})

describe('actions', () => {
  const actionOf = (id, title) => `${card(id)} .actions button[title="${title}"]`

  test('export writes the MusicXML where the save dialog pointed', async () => {
    await showHistory()
    const target = join(home.path, 'exported', '小步舞曲.musicxml')
    mkdirSync(join(home.path, 'exported'))
    dialogs.push('save', target)
    await click(actionOf('run2-page1', '导出 MusicXML'))
    await waitFor(() => existsSync(target) && readFileSync(target, 'utf8') === score, { what: 'the exported file' })
    assert.deepEqual(dialogs.asked().map((a) => [a.dialog, a.request.defaultPath, a.request.filters]), [
      ['save', '小步舞曲.musicxml', [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }]],
    ])
  })

  test('open in the editor writes a temporary copy and the opener hands it to the editor', async () => {
    await showHistory()
    const before = Date.now()
    await click(actionOf('run2-page1', '用 MuseScore 打开'))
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
    await click(card('failed'))
    await click(card('run2-page2'))
    await clickButton('删除 (2)')
    assert.equal(await acceptPrompt(), '确定删除 2 条历史记录吗？')
    await waitFor(() => storedIds().join() === 'run2-page1,old', { what: 'the records to go' })
    await waitFor(() => exec(`return document.querySelectorAll('.history-card').length === 2`), { what: 'the list' })
    for (const name of ['failed_thumb.png', 'run2-page2_thumb.png', 'run2-page1.musicxml'])
      assert.ok(existsSync(join(history, name)), name)
  })

  test('a record reopens in the result view and Back comes back', async () => {
    await showHistory()
    await click(card('run2-page1'))
    await waitFor(async () => (await app.session.url()).includes('#/result?'), { what: 'the result view' })
    const query = new URLSearchParams((await app.session.url()).split('?')[1])
    assert.deepEqual(Object.fromEntries(query), {
      historyId: 'run2-page1', imagePath: '/pages/run2-page1.png', musicXmlPath: join(history, 'run2-page1.musicxml'),
    })
    await waitFor(() => exec(`return !!document.querySelector('.result-view svg')`), { what: 'the score', timeoutMs: 30000 })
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
