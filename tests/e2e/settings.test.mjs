// ctest-lock: update_server
// The settings view in the real window, with the stand-in engine as a real child process and the
// stand-in update server on loopback HTTPS.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { records as engineRecords } from './lib/engine.mjs'
import { hostBinary, launchApp, makeHome, waitFor, waitForReady } from './lib/harness.mjs'
import { dialogScript } from './lib/page_modules.mjs'
import { installedCopy } from './lib/installed_copy.mjs'
import { answerScriptDialog } from './lib/script_dialog.mjs'
import { startUpdateServer } from '../standins/update_server/server.mjs'
import { signPackage } from '../standins/update_server/sign.mjs'
import { standInBrowser } from '../standins/browser/browser.mjs'
import { buildSetting } from '../standins/account/test_ca.mjs'

const release = Buffer.concat([readFileSync(hostBinary), Buffer.from('\nomr release 0.3.0\n')])

describe('settings view', () => {
  let server
  let copy
  let records
  let home
  let browser
  let dialogs
  let app
  const starts = () => engineRecords(records, 'starts.jsonl')
  const commands = () => engineRecords(records, 'requests.jsonl').map((line) => JSON.parse(line).cmd)
  const text = (css) => app.session.execute(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`)
  const click = async (css) => app.session.click(await app.session.find(css))
  const statusText = () => text('[data-box=about] .status')

  before(async () => {
    server = await startUpdateServer()
    copy = installedCopy()
    records = mkdtempSync(join(tmpdir(), 'omr-engine-records-'))
    home = makeHome()
    browser = standInBrowser(home)
    dialogs = dialogScript(home)
    const env = { OMR_STANDIN_RECORD: records, OMR_STANDIN_CONTROL: join(records, 'control.json'), ...browser.env, ...dialogs.env }
    app = await launchApp({ binary: copy.binary, home, env })
    // No guide in the way, and a stored device that the engine does not list.
    await app.session.execute(`
      localStorage.setItem('onboarding_completed', 'true');
      localStorage.setItem('melvar-omr-settings', JSON.stringify({ inferenceDevice: 'mps', exportDir: '' }));
      window.__reloading = true;
      location.reload();`)
    await waitFor(() => app.session.execute('return !window.__reloading'), { what: 'the reload' })
    await waitForReady(app.session)
  })
  after(async () => {
    await app?.close()
    copy?.remove()
    rmSync(records, { recursive: true, force: true })
    home?.remove()
    await server?.close()
  })

  test('opening the view starts the engine without OMR_DEVICE and without init, and shows the version', async () => {
    assert.deepEqual(starts(), [], 'signed out, nothing starts the engine before the view')
    await app.session.execute(`location.hash = '#/settings'`)
    await waitFor(async () => (await text('[data-box=engine] .devices'))?.includes('NVIDIA CUDA'), {
      what: 'the detected devices',
    })
    assert.equal(await text('[data-field=version]'), '0.2.1')
    assert.equal(await text('[data-box=account]'), '账号信息未登录')
    const [start, ...more] = starts()
    assert.deepEqual(more, [])
    assert.equal(start.env.OMR_DEVICE, null)
    assert.match(start.env.OMR_MODEL_DIR, /model-weights$/)
    assert.deepEqual(commands(), ['detect_devices'])
  })

  test('an unavailable device cannot be chosen; choosing one shows the hint and a restart uses it', async () => {
    const radios = () =>
      app.session.execute(`return [...document.querySelectorAll('input[name=inference-device]')]
        .map((r) => [r.value, r.checked, r.disabled])`)
    assert.deepEqual(await radios(), [
      ['cpu', false, false],
      ['cuda', false, true],
    ])
    await click('label.device.unavailable').catch(() => {})
    assert.deepEqual((await radios())[1], ['cuda', false, true])
    assert.equal(await text('.hint'), null)

    await click('input[value=cpu]')
    assert.equal(await text('.hint span'), '设备变更将在下次启动引擎时生效')
    assert.equal(
      await app.session.execute(`return localStorage.getItem('melvar-omr-settings')`),
      '{"inferenceDevice":"cpu","exportDir":""}',
    )
    await click('.hint button')
    await waitFor(async () => (await text('.hint')) === null, { what: 'the hint to go', timeoutMs: 30000 })
    const [first, second, ...more] = starts()
    assert.deepEqual(more, [])
    assert.notEqual(second.pid, first.pid)
    assert.equal(second.env.OMR_DEVICE, 'cpu')
    assert.deepEqual(commands(), ['detect_devices', 'shutdown', 'init'])
  })

  test('a failed restart shows the engine\'s reason in the alert box and keeps the hint', async () => {
    writeFileSync(join(records, 'control.json'), JSON.stringify({ commands: { init: { ok: false, error: '模型文件缺失' } } }))
    await app.session.execute(`document.querySelector('input[value=cpu]').dispatchEvent(new Event('change'))`)
    await click('.hint button')
    const { message: alert } = await answerScriptDialog(app)
    writeFileSync(join(records, 'control.json'), '{}')
    assert.equal(alert, '重启引擎失败: 模型文件缺失')
    assert.equal(await text('.hint span'), '设备变更将在下次启动引擎时生效')
  })

  test('the export directory: chosen in the directory dialog, kept on cancel, cleared', async () => {
    const path = '[data-box=storage] .path'
    const stored = async () => JSON.parse(await app.session.execute(`return localStorage.getItem('melvar-omr-settings')`))
    assert.equal(await text(path), '未设置（每次询问）')
    assert.equal(await app.session.execute(`return document.querySelectorAll('[data-box=storage] button').length`), 1)
    dialogs.push('open', '/home/乐谱/导出')
    dialogs.push('open', null)
    await click('[data-box=storage] button')
    await waitFor(async () => (await text(path)) === '/home/乐谱/导出', { what: 'the chosen directory' })
    assert.deepEqual(dialogs.asked()[0].request, { directory: true, title: '选择导出目录' })
    assert.equal((await stored()).exportDir, '/home/乐谱/导出')
    await click('[data-box=storage] button')
    await waitFor(() => dialogs.pending() === 0 && dialogs.asked().length === 2, { what: 'the cancelled dialog' })
    assert.equal(await text(path), '/home/乐谱/导出')
    await click('[data-box=storage] button:nth-of-type(2)')
    assert.equal(await text(path), '未设置（每次询问）')
    assert.equal((await stored()).exportDir, '')
  })

  test('recording Escape binds it with no modifiers', async () => {
    const keyButton = '[data-shortcut=open_files] button.key'
    assert.equal(await text(keyButton), '⌘O')
    await click(keyButton)
    assert.equal(await text(keyButton), '按下新快捷键…')
    await app.session.actions([
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] },
    ])
    await waitFor(async () => (await text(keyButton)) === 'Escape', { what: 'the new binding' })
    const stored = JSON.parse(await app.session.execute(`return localStorage.getItem('keyboard_shortcuts')`))
    assert.deepEqual(stored[0], {
      id: 'open_files',
      key: 'Escape',
      modifiers: { meta: false, ctrl: false, alt: false, shift: false },
      enabled: true,
    })
    assert.equal(await app.session.execute('return location.hash'), '#/settings', 'the press ran no shortcut')
  })

  test('检查更新: up to date when the offered version is ours', async () => {
    server.offer({ version: '0.2.1', signed: release })
    await click('[data-box=about] .update button')
    await waitFor(async () => (await statusText()) === '已是最新版本', { what: 'up to date' })
    assert.equal(server.requests.at(-1), '/api/updater/linux/x86_64/0.2.1')
  })

  test('检查更新: a bad signature or a tampered package shows the error and installs nothing', async () => {
    const installed = readFileSync(copy.binary)
    const offers = [
      { signed: release, signature: signPackage(Buffer.from('another file')) },
      { signed: release, served: Buffer.concat([release.subarray(0, -1), Buffer.from('!')]) },
    ]
    for (const offer of offers) {
      server.offer({ version: '0.3.0', ...offer })
      await click('[data-box=about] .update button')
      await waitFor(async () => (await statusText()) === '检查更新失败', { what: 'the error text' })
      assert.ok(readFileSync(copy.binary).equals(installed))
    }
  })

  test('检查更新: a newer, correctly signed version is announced, then installed', async () => {
    let open
    const gate = new Promise((resolve) => (open = resolve))
    server.offer({ version: '0.3.0', signed: release, gate })
    await click('[data-box=about] .update button')
    await waitFor(async () => (await statusText()) === '发现新版本 0.3.0，正在下载安装…', { what: 'the announcement' })
    assert.equal(await text('[data-box=about] .update button'), '检查更新', 'the button is free again')
    open()
    await waitFor(async () => (await statusText()) === null, { what: 'the installation', timeoutMs: 30000 })
    assert.ok(readFileSync(copy.binary).equals(release))
    assert.equal(await text('[data-field=version]'), '0.2.1', 'the running version keeps running')
  })

  test('官方网站 opens the home page in the system browser', async () => {
    await click('[data-box=about] .actions button')
    const homeUrl = buildSetting('OMR_HOME_URL')
    await waitFor(() => browser.urls().includes(homeUrl), { what: 'the browser asked to open the home page' })
  })
})
