// The real GTK dialogs, answered by typing into them under Xvfb.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { inPage } from './lib/page_modules.mjs'

let app, home
before(async () => {
  home = makeHome()
  app = await launchApp({ home })
})
after(async () => {
  await app?.close()
  home?.remove()
})

const xdotool = (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim()

// The dialog once it is mapped and has taken the focus (a window found before it is viewable refuses it).
async function dialogWindow(title) {
  return waitFor(
    () => {
      const win = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0]
      if (!win) return false
      xdotool('windowfocus', '--sync', win)
      return win
    },
    { what: `the dialog "${title}"` },
  )
}

test('a path typed into the save dialog is answered and becomes writable', async () => {
  const dir = join(home.path, 'picked')
  mkdirSync(dir)
  const target = join(dir, 'score.musicxml')
  const answer = inPage(
    app.session,
    async (load, options) => (await load('platform/dialog')).save(options),
    { title: '导出乐谱', defaultPath: '乐谱.musicxml', filters: [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }] },
  )
  await dialogWindow('导出乐谱')
  xdotool('key', '--clearmodifiers', 'ctrl+a')
  xdotool('type', '--delay', '5', target)
  xdotool('key', 'Return')
  assert.deepEqual(await answer, { ok: true, value: target })

  const written = await inPage(
    app.session,
    async (load, path) => (await load('platform/fs')).writeTextFile(path, '<score-partwise/>'),
    target,
  )
  assert.deepEqual(written, { ok: true, value: null })
  assert.equal(readFileSync(target, 'utf8'), '<score-partwise/>')
})

test('an open dialog closed with Escape answers null', async () => {
  const answer = inPage(app.session, async (load) => (await load('platform/dialog')).open({ title: '选择文件', multiple: true }))
  await dialogWindow('选择文件')
  xdotool('key', 'Escape')
  assert.deepEqual(await answer, { ok: true, value: null })
})

test('focus and blur of the window reach page listeners', async () => {
  const listening = await inPage(app.session, async (load) => {
    const { listen, emit } = await load('platform/event')
    window.__focusLog = []
    window.__echo = []
    await listen('window:focus-changed', (event) => window.__focusLog.push(event.payload))
    await listen('echo', (event) => window.__echo.push(event.payload))
    await emit('echo', { n: 1 })
  })
  assert.equal(listening.ok, true, listening.error)
  const main = xdotool('search', '--name', '^澄岚曲谱$').split('\n')[0]
  xdotool('windowfocus', '--sync', main)
  const answer = inPage(app.session, async (load) => (await load('platform/dialog')).message('已保存', { title: '提示' }))
  await dialogWindow('提示')
  await waitFor(() => app.session.execute('return window.__focusLog.includes(false)'), { what: 'the blur event' })
  xdotool('key', 'Return')
  assert.deepEqual(await answer, { ok: true, value: true })
  xdotool('windowfocus', '--sync', main)
  await waitFor(() => app.session.execute('return window.__focusLog.at(-1) === true'), { what: 'the focus event' })
  assert.deepEqual(await app.session.execute('return window.__echo'), [{ n: 1 }])
})
