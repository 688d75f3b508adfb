// ctest-lock: account_service
// The 30-second reply limit is one of silence: a recognition that keeps reporting progress may run longer
// and succeeds; one that falls silent for 30 seconds fails as before, and its late reply is dropped.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { waitFor } from './lib/harness.mjs'
import { inPage } from './lib/page_modules.mjs'
import { pageImages, startSignedIn } from './lib/signed_in.mjs'

const progress = (n, message) => ({ json: { type: 'progress', stage: 'recognizing', progress: n, message } })

describe('the reply limit of a recognition', () => {
  let it, images
  const history = () => {
    const file = join(it.home.appData, 'db/history.json')
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : []
  }
  const held = async () =>
    (await inPage(it.app.session, `async (load) => {
      const store = (await load('recognition/recognitionStore')).useRecognitionStore();
      const { sidecarClient } = await load('engine/sidecarClient');
      return { result: store.result && store.result.title, recognizing: store.recognizing, message: sidecarClient.progress.message };
    }`)).value

  before(async () => {
    it = await startSignedIn()
    images = pageImages(it.home, 2)
  })
  after(() => it?.close())

  const runs = [
    {
      name: 'reporting every 12 seconds for 40 seconds succeeds',
      paced: [[12000, progress(0.25, '第 1 页')], [12000, progress(0.5, '第 1 页')], [12000, progress(0.75, '第 2 页')], [4000, progress(0.9, '第 2 页')]],
      after: [],
      outcome: 'success',
    },
    {
      name: 'falling silent for 31 seconds after a report fails, and its late reply is dropped',
      paced: [[10000, progress(0.3, '第 1 页')], [31000, progress(0.6, '迟到的进度')]],
      after: [{ json: { type: 'progress', stage: 'late', progress: 1, message: '迟到的回复已到' } }],
      outcome: 'failed',
    },
  ]
  for (const run of runs) {
    test(`a recognition ${run.name}`, async () => {
      const before = history().length
      it.setControl({ commands: { recognize: { paced: run.paced, after: run.after } } })
      await it.startRun(images)
      await waitFor(() => it.exists('.result-view .progress-bar'), { what: 'the progress bar' })
      await waitFor(async () => (await it.textOf('.progress-label')) === run.paced[0][1].json.message, { timeoutMs: 20000, what: 'the first report' })
      await waitFor(() => it.exists('.result-view .result-content, .result-view .error-box'), { timeoutMs: 60000, what: 'the end of the run' })
      await waitFor(() => history().length === before + images.length, { what: 'the records of the run' })
      const records = history().slice(0, images.length)
      assert.deepEqual(records.map((r) => r.status), images.map(() => run.outcome))
      if (run.outcome === 'success') {
        assert.equal(await it.exists('.result-view .error-box'), false)
        assert.ok(records.at(-1).duration > 30, `the run took ${records.at(-1).duration} s`)
        return
      }
      assert.equal(await it.textOf('.error-box .error'), '识别失败: 命令 recognize 超时 (30000ms)')
      assert.equal(records[0].errorMessage, '命令 recognize 超时 (30000ms)')
      // The line written after the late reply shows that the reply has been read, and dropped.
      await waitFor(async () => (await held()).message === '迟到的回复已到', { timeoutMs: 20000, what: 'the late reply' })
      assert.deepEqual(await held(), { result: null, recognizing: false, message: '迟到的回复已到' })
      assert.equal(await it.exists('.result-content'), false)
      assert.equal(history().length, before + images.length)
    })
  }
})
