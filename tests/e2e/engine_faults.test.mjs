// ctest-lock: account_service
// An engine that ends or never gets ready is never a spinner for ever: the recognize view shows why, with
// "重试", and the retry brings the work area back. An engine started by the settings view's device list
// is given its init, so the recognize view gets a ready engine.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { waitFor } from './lib/harness.mjs'
import { withClient } from './lib/engine.mjs'
import { pageImages, startSignedIn } from './lib/signed_in.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'

describe('engine faults', () => {
  let it, images
  const currentPid = () => it.starts().at(-1).pid
  const failedBlock = async () => (await it.exists('.engine-loading .btn-retry')) && it.textOf('.engine-loading .error-message')
  async function retry() {
    await it.showRecognize()
    await it.clickText('.btn-retry', '重试')
    await waitFor(() => it.exists('.recognize-section .empty-state'), { timeoutMs: 30000, what: 'the work area after the retry' })
  }

  before(async () => {
    it = await startSignedIn()
    images = pageImages(it.home, 1)
  })
  after(() => it?.close())

  const endings = [
    {
      name: 'killed while idle',
      end: async () => process.kill(currentPid(), 'SIGKILL'),
      reason: '进程退出 (code=null, signal=9)',
    },
    {
      name: 'crashed during a run',
      end: async () => {
        it.setControl({ commands: { recognize: { exit: { code: 3 } } } })
        await it.startRun(images)
        await waitFor(() => it.exists('.result-view .error-box'), { what: 'the failed run' })
        assert.equal(await it.textOf('.error-box .error'), '识别失败: sidecar 进程已退出')
        it.setControl({})
      },
      reason: '进程退出 (code=3, signal=null)',
    },
  ]
  for (const { name, end, reason } of endings) {
    test(`an engine ${name} shows its exit reason with a retry, and the retry brings it back`, async () => {
      const before = it.starts().length
      await end()
      await it.showRecognize()
      assert.equal(await waitFor(failedBlock, { what: 'the exit reason' }), reason)
      assert.equal(await it.exists('.engine-loading .loading-spinner'), false)
      saveScreenshot(it.display.display, `engine-${name.replace(/ /g, '-')}`)
      await retry()
      assert.equal(it.starts().length, before + 1)
    })
  }

  test('an engine started for the settings view\'s device list is given init: the work area comes by itself', async () => {
    process.kill(currentPid(), 'SIGKILL')
    await it.showRecognize()
    await waitFor(failedBlock, { what: 'the exit reason' })
    const before = it.starts().length
    await it.js(`location.hash = '#/settings'`)
    await waitFor(async () => (await it.js('return document.querySelectorAll(".settings input[type=radio]").length')) === 2, {
      what: 'the device list',
    })
    assert.equal(it.starts().length, before + 1)
    assert.equal(it.starts().at(-1).env.OMR_DEVICE, null, 'the device query starts without a device')
    await it.js(`location.hash = '#/recognize'`)
    await waitFor(() => it.exists('.recognize-section .empty-state'), { timeoutMs: 30000, what: 'the work area without a retry' })
    const sent = it.requests().filter((r) => r.cmd === 'init' || r.cmd === 'detect_devices').slice(-2).map((r) => r.cmd).sort()
    assert.deepEqual(sent, ['detect_devices', 'init'])
    assert.equal(it.starts().length, before + 1, 'no second process')
  })

  test('an engine that answers init but never reports ready turns into an error with a retry', async () => {
    await withClient(it.app.session, 'async (client) => { client.readyTimeoutMs = 3000 }')
    it.setControl({ init: { noReady: true } })
    process.kill(currentPid(), 'SIGKILL')
    await it.showRecognize()
    await waitFor(failedBlock, { what: 'the exit reason' })
    await it.clickText('.btn-retry', '重试')
    assert.equal(await waitFor(failedBlock, { timeoutMs: 30000, what: 'the readiness error' }), '引擎初始化失败: 引擎在 3 秒内未就绪')
    saveScreenshot(it.display.display, 'engine-never-ready')
    it.setControl({})
    await retry()
  })
})
