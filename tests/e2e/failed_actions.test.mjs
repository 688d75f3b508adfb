// Every failed user action is visible, in the application's own boxes: opening a record in the editor
// with no application for MusicXML alerts; the alert and confirmation boxes carry the application's
// name and Chinese buttons, not the web view's "JavaScript - omr://…" box.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { closeGuide } from './lib/guide.mjs'
import { answerScriptDialog } from './lib/script_dialog.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'

describe('failed actions and the boxes that tell them', () => {
  let home, app
  const ids = ['first', 'second']
  const stored = () => JSON.parse(readFileSync(join(home.appData, 'db/history.json'), 'utf8')).map((r) => r.id)
  const js = (script, args = []) => app.session.execute(script, args)
  async function clickAction(id, title) {
    await app.session.click(await app.session.find(`.history-card[data-id="${id}"] .actions button[title="${title}"]`))
  }
  async function showHistory() {
    await js(`location.hash = '#/recognize'`)
    await waitFor(async () => !(await js('return !!document.querySelector(".history-view")')), { what: 'the view to close' })
    await js(`location.hash = '#/history'`)
    await waitFor(() => js('return document.querySelectorAll(".history-card").length > 0'), { what: 'the cards' })
  }

  before(async () => {
    home = makeHome()
    mkdirSync(join(home.appData, 'db'), { recursive: true })
    mkdirSync(join(home.appData, 'history'), { recursive: true })
    const records = ids.map((id, n) => {
      const musicXmlPath = join(home.appData, 'history', `${id}.musicxml`)
      writeFileSync(musicXmlPath, '<score-partwise version="4.0"/>')
      return { id, createdAt: Date.now() - n, imagePath: `/scans/${id}.png`, thumbnailPath: '', musicXmlPath, status: 'success', title: `曲 ${n + 1}` }
    })
    writeFileSync(join(home.appData, 'db/history.json'), JSON.stringify(records, null, 2))
    // No application for MusicXML and no browser to fall back on: the opener finds nothing and says so.
    app = await launchApp({ home, env: { BROWSER: 'false' } })
    await closeGuide(app.session)
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  test('opening a record in the editor with no application for it shows the alert, titled with the name', async () => {
    await showHistory()
    await clickAction('first', '用 MuseScore 打开')
    const shown = await answerScriptDialog(app)
    assert.deepEqual(shown, { type: 'alert', title: '澄岚曲谱', message: '打开失败，请重试', buttons: ['确定'], windowTitle: '澄岚曲谱' })
    assert.match(app.output(), /Open in MuseScore failed: open exited with [1-9]/)
    // The page goes on once the box is answered.
    assert.equal(await js('return document.querySelectorAll(".history-card").length'), 2)
  })

  const answers = [
    { name: 'Escape cancels it', accept: false, left: ids },
    { name: 'Return confirms it', accept: true, left: ['second'] },
  ]
  for (const { name, accept, left } of answers) {
    test(`the confirmation box of a delete has the name and Chinese buttons; ${name}`, async () => {
      await showHistory()
      await clickAction('first', '删除')
      const shown = await answerScriptDialog(app, { accept, beforeAnswer: () => saveScreenshot(app.display, 'confirm-box', { wholeScreen: true }) })
      assert.deepEqual(shown, { type: 'confirm', title: '澄岚曲谱', message: '确定删除这条历史记录吗？', buttons: ['取消', '确定'], windowTitle: '澄岚曲谱' })
      await waitFor(async () => (await js('return document.querySelectorAll(".history-card").length')) === left.length, { what: 'the list' })
      assert.deepEqual(stored(), left)
    })
  }
})
