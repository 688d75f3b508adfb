// Grants and scopes seen from the page: refusals, files under the granted directories, dialog picks.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { addUserDirs, dialogScript, inPage } from './lib/page_modules.mjs'

const writeBytes = async (load, path, bytes) => (await load('platform/fs')).writeFile(path, new Uint8Array(bytes))
const writeText = async (load, path, text, options) => (await load('platform/fs')).writeTextFile(path, text, options)
const readText = async (load, path) => (await load('platform/fs')).readTextFile(path)
const saveDialog = async (load, options) => (await load('platform/dialog')).save(options)
const openDialog = async (load, options) => (await load('platform/dialog')).open(options)

describe('one run', () => {
  let app, home, dirs, dialogs
  before(async () => {
    home = makeHome()
    dirs = addUserDirs(home)
    dialogs = dialogScript(home)
    app = await launchApp({ home, env: dialogs.env })
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  test('a refused call reaches the page with the ACL text and runs nothing', async () => {
    const target = join(home.appData, 'never.txt')
    for (const cmd of ['fs.remove', 'fs.read_file', 'sql.load', 'window.close', 'deep_link.register']) {
      const answer = await inPage(app.session, async (load, cmd, path) => (await load('platform/bridge')).invoke(cmd, { path }), cmd, target)
      assert.deepEqual(answer, { ok: false, error: `Command ${cmd} not allowed by ACL` })
    }
    assert.deepEqual(await invoke(app.session, 'menu.new', {}), { ok: false, error: '此平台不提供该操作: menu.new' })
    // The two granted SQL operations find nothing to act on: no database is open and none can be opened.
    assert.deepEqual(await invoke(app.session, 'sql.select', { db: 'sqlite:omr.db', query: 'SELECT 1' }), {
      ok: false,
      error: '数据库未加载: sqlite:omr.db',
    })
    assert.equal(existsSync(target), false)
  })

  test('a text file under the application data directory is written, tested and read back', async () => {
    const answer = await inPage(
      app.session,
      async (load) => {
        const fs = await load('platform/fs')
        const path = await load('platform/path')
        const dir = await path.join(await path.appDataDir(), 'db')
        await fs.mkdir(dir, { recursive: true })
        const file = await path.join(dir, 'history.json')
        const before = await fs.exists(file)
        await fs.writeTextFile(file, '[\n  {\n    "title": "小星星"\n  }\n]')
        return { file, before, after: await fs.exists(file), text: await fs.readTextFile(file) }
      },
    )
    assert.equal(answer.ok, true, answer.error)
    const { file, before, after, text } = answer.value
    assert.equal(file, join(home.appData, 'db', 'history.json'))
    assert.deepEqual([before, after], [false, true])
    assert.equal(text, '[\n  {\n    "title": "小星星"\n  }\n]')
    assert.equal(readFileSync(file, 'utf8'), text)
  })

  test('the static scopes: where text, bytes and reads are admitted', async () => {
    const tmp = home.env.TMPDIR
    assert.equal((await inPage(app.session, writeText, join(dirs.download, 'a.musicxml'), '<a/>')).ok, true)
    assert.equal((await inPage(app.session, writeText, join(dirs.document, 'a.musicxml'), '<a/>')).ok, true)
    assert.equal((await inPage(app.session, writeText, 'omr_export_1.musicxml', '<t/>', { baseDir: 'temp' })).ok, true)
    assert.equal(readFileSync(join(tmp, 'omr_export_1.musicxml'), 'utf8'), '<t/>')
    assert.deepEqual(await inPage(app.session, readText, join(tmp, 'omr_export_1.musicxml')), {
      ok: false,
      error: `forbidden path: ${join(tmp, 'omr_export_1.musicxml')}`,
    })
    const escape = `${home.appData}/../escaped.txt`
    assert.deepEqual(await inPage(app.session, writeText, escape, 'x'), { ok: false, error: `forbidden path: ${escape}` })
  })

  test('a save-dialog pick makes that path writable and readable for the run', async () => {
    const elsewhere = join(home.path, 'elsewhere')
    mkdirSync(elsewhere)
    const picked = join(elsewhere, '乐谱.musicxml')
    assert.equal((await inPage(app.session, writeText, picked, '<score/>')).ok, false)

    dialogs.push('save', null)
    assert.deepEqual(await inPage(app.session, saveDialog, { defaultPath: '乐谱.musicxml' }), { ok: true, value: null })
    assert.equal((await inPage(app.session, writeText, picked, '<score/>')).ok, false, 'a cancelled dialog admits nothing')

    dialogs.push('save', picked)
    const filters = [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }]
    assert.deepEqual(await inPage(app.session, saveDialog, { filters, defaultPath: '乐谱.musicxml' }), {
      ok: true,
      value: picked,
    })
    assert.deepEqual(await inPage(app.session, writeText, picked, '<score/>'), { ok: true, value: null })
    assert.deepEqual(await inPage(app.session, readText, picked), { ok: true, value: '<score/>' })
    assert.equal((await inPage(app.session, writeText, join(elsewhere, 'other.musicxml'), 'x')).ok, false)
    assert.deepEqual(dialogs.asked().at(-1), {
      dialog: 'save',
      request: { filters, defaultPath: '乐谱.musicxml' },
      chooser: { folder: '', name: '乐谱.musicxml' },
    })
  })

  test('bytes under the download directory: refused until picked', async () => {
    const target = join(dirs.download, 'thumb.png')
    assert.deepEqual(await inPage(app.session, writeBytes, target, [137, 80, 78, 71]), {
      ok: false,
      error: `forbidden path: ${target}`,
    })
    dialogs.push('open', [target])
    assert.deepEqual(await inPage(app.session, openDialog, { multiple: true }), { ok: true, value: [target] })
    assert.equal((await inPage(app.session, writeBytes, target, [137, 80, 78, 71, 0, 255])).ok, true)
    assert.deepEqual([...readFileSync(target)], [137, 80, 78, 71, 0, 255])
  })

  test('a picked directory admits its direct entries only', async () => {
    const exportDir = join(home.path, 'exports')
    mkdirSync(join(exportDir, 'deeper'), { recursive: true })
    writeFileSync(join(exportDir, 'a.txt'), 'a')
    writeFileSync(join(exportDir, 'deeper', 'b.txt'), 'b')
    dialogs.push('open', exportDir)
    assert.deepEqual(await inPage(app.session, openDialog, { directory: true, title: '选择导出目录' }), {
      ok: true,
      value: exportDir,
    })
    assert.deepEqual(await inPage(app.session, readText, join(exportDir, 'a.txt')), { ok: true, value: 'a' })
    assert.equal((await inPage(app.session, readText, join(exportDir, 'deeper', 'b.txt'))).ok, false)
  })

  test('the window and application answer their queries', async () => {
    const q = async (cmd, args = {}) => {
      const answer = await invoke(app.session, cmd, args)
      assert.equal(answer.ok, true, `${cmd}: ${answer.error}`)
      return answer.value
    }
    assert.equal(await q('app.name'), '澄岚曲谱')
    assert.equal(await q('app.identifier'), 'com.melvar.omr')
    assert.match(await q('app.version'), /^\d+\.\d+\.\d+/)
    assert.deepEqual(await q('window.get_all_windows'), ['main'])
    assert.equal(await q('window.title'), '澄岚曲谱')
    const rect = await app.session.windowRect()
    assert.deepEqual(await q('window.inner_size'), { width: rect.width, height: rect.height })
    assert.deepEqual(await q('webview.size'), { width: rect.width, height: rect.height })
    assert.equal(await q('window.is_visible'), true)
    assert.equal(await q('window.is_minimized'), false)
    assert.equal(typeof (await q('window.is_maximized')), 'boolean')
    assert.equal(await q('window.toggle_maximize'), null)
    assert.equal((await q('window.available_monitors')).length >= 1, true)
    assert.deepEqual(await q('path.join', { paths: [home.appData, 'history'] }), join(home.appData, 'history'))
  })

  // Another page never gets into the window, so no call of any kind reaches the host from one (the
  // router's own origin test is covered by the decision's unit tests).
  test('a page from anywhere else has no way to the host', async () => {
    await app.session.execute(`location.href = 'data:text/html,<title>elsewhere</title><p>elsewhere</p>'`)
    await waitFor(() => app.output().includes('[window] refused navigation to data:text/html,<title>elsewhere</title>'), {
      what: 'the refusal',
    })
    assert.equal(await app.session.title(), '澄岚曲谱')
    assert.deepEqual(await invoke(app.session, 'app.name', {}), { ok: true, value: '澄岚曲谱' })
  })
})

describe('the next run', () => {
  test('a pick of an earlier run admits nothing', async () => {
    const home = makeHome()
    const dirs = addUserDirs(home)
    const dialogs = dialogScript(home)
    const target = join(dirs.download, 'thumb.png')
    let app = await launchApp({ home, env: dialogs.env })
    try {
      dialogs.push('save', target)
      assert.equal((await inPage(app.session, saveDialog, {})).value, target)
      assert.equal((await inPage(app.session, writeBytes, target, [1])).ok, true)
      await app.close()
      app = await launchApp({ home, env: dialogs.env })
      assert.deepEqual(await inPage(app.session, writeBytes, target, [2]), { ok: false, error: `forbidden path: ${target}` })
      assert.deepEqual([...readFileSync(target)], [1])
    } finally {
      await app.close()
      home.remove()
    }
  })
})
