// ctest-lock: account_service
// Work that was not kept is not reported as kept: a run whose history cannot be written says so and
// stays usable; a damaged history file is set aside, not lost, and the records it still holds come back.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { waitFor } from './lib/harness.mjs'
import { pageImages, startSignedIn } from './lib/signed_in.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'

describe('history faults', () => {
  let it, images
  const db = () => join(it.home.appData, 'db')
  const historyFile = () => join(db(), 'history.json')
  const cards = () => it.js('return [...document.querySelectorAll(".history-card")].map((c) => c.dataset.id)')
  async function showHistory() {
    await it.js(`location.hash = '#/recognize'`)
    await waitFor(async () => !(await it.exists('.history-view')), { what: 'the history view to close' })
    await it.js(`location.hash = '#/history'`)
    await waitFor(async () => (await it.exists('.history-view')) && !(await it.exists('.history-view .loading')), { what: 'the history list' })
  }

  before(async () => {
    it = await startSignedIn()
    images = pageImages(it.home, 1)
  })
  after(() => it?.close())

  // Each fault puts a file where the application's directory belongs, so nothing can be written below it.
  const faults = [
    { name: 'the record files cannot be written', dir: () => join(it.home.appData, 'history') },
    { name: 'the history file cannot be written', dir: db },
  ]
  for (const { name, dir } of faults) {
    test(`when ${name}, the result view says so in one line and its result and save stay usable`, async () => {
      rmSync(dir(), { recursive: true, force: true })
      writeFileSync(dir(), 'not a directory')
      try {
        await it.startRun(images)
        await waitFor(() => it.exists('.result-view .history-error'), { timeoutMs: 30000, what: 'the history line' })
        assert.match(await it.textOf('.history-error'), /^历史记录保存失败: .+/)
        assert.equal(await it.exists('.result-view .error-box'), false)
        await waitFor(() => it.exists('.result-view .svg-container > svg'), { timeoutMs: 30000, what: 'the score' })
        saveScreenshot(it.display.display, `history-not-kept-${dir().split('/').at(-1)}`)
        const target = join(it.home.path, `saved-${dir().split('/').at(-1)}.musicxml`)
        it.dialogs.push('save', target)
        await it.clickText('button', '保存 MusicXML')
        await waitFor(() => existsSync(target), { what: 'the saved score' })
        assert.match(readFileSync(target, 'utf8'), /<score-partwise/)
      } finally {
        rmSync(dir(), { force: true })
        mkdirSync(dir(), { recursive: true })
      }
    })
  }

  test('a history file cut short lists its complete records, is set aside by the next change, and nothing is lost', async () => {
    const kept = [1, 2].map((n) => ({
      id: `kept-${n}`, createdAt: Date.now() - n * 1000, imagePath: `/scans/${n}.png`, thumbnailPath: '', status: 'success', title: `旧曲 ${n}`,
    }))
    const text = JSON.stringify([...kept, { id: 'kept-3', title: '写到一半' }], null, 2).slice(0, -40)
    writeFileSync(historyFile(), text)

    await showHistory()
    assert.deepEqual(await cards(), ['kept-1', 'kept-2'])
    assert.equal(await it.textOf('.file-notice'), '历史记录文件已损坏，这里列出其中可恢复的 2 条记录；文件本身未做更改')
    assert.equal(readFileSync(historyFile(), 'utf8'), text, 'reading changes nothing')

    await it.startRun(images)
    await waitFor(() => it.exists('.result-view .result-content'), { timeoutMs: 30000, what: 'the result' })
    assert.equal(await it.exists('.result-view .history-error'), false)
    const [aside] = await waitFor(() => {
      const found = readdirSync(db()).filter((f) => f.startsWith('history.unreadable-'))
      return found.length > 0 && found
    }, { what: 'the copy set aside' })
    assert.equal(readFileSync(join(db(), aside), 'utf8'), text)
    const stored = JSON.parse(readFileSync(historyFile(), 'utf8'))
    assert.deepEqual(stored.slice(1), kept)

    await showHistory()
    assert.deepEqual((await cards()).slice(1), ['kept-1', 'kept-2'])
    assert.equal(await it.textOf('.file-notice'), `历史记录文件已损坏，原文件已另存为 ${join(db(), aside)}，其中可恢复的 2 条记录已重新列出`)
    saveScreenshot(it.display.display, 'history-set-aside')
  })
})
