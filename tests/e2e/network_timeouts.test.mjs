// ctest-lock: update_server
// ctest-lock: account_service
// A server that accepts the connection and then says nothing: the update check, the package download and a
// request of the HTTP facility each fail after the time-out with a clear error; the same call to a server
// that answers works beside it. The test host waits OMR_TEST_NETWORK_TIMEOUT_S seconds instead of 30.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { after, before, describe, test } from 'node:test'
import { hostBinary, invoke, launchApp } from './lib/harness.mjs'
import { installedCopy } from './lib/installed_copy.mjs'
import { inPage } from './lib/page_modules.mjs'
import { startAccountService } from '../standins/account/server.mjs'
import { buildSetting, issueCertificate, testCa } from '../standins/account/test_ca.mjs'
import { startSilentServer } from '../standins/silent_server.mjs'
import { startUpdateServer, updatePort } from '../standins/update_server/server.mjs'

const seconds = 2
const timedOut = `服务器在 ${seconds} 秒内没有响应`
const release = Buffer.concat([readFileSync(hostBinary), Buffer.from('\nomr release 0.3.0\n')])
const accountHost = buildSetting('OMR_ACCOUNT_HOST')
const accountPort = Number(accountHost.split(':')[1])

describe('a server that accepts and then stalls', () => {
  let app, copy
  before(async () => {
    copy = installedCopy()
    app = await launchApp({ binary: copy.binary, env: { OMR_TEST_NETWORK_TIMEOUT_S: String(seconds) } })
  })
  after(async () => {
    await app?.close()
    copy?.remove()
  })
  const check = () => invoke(app.session, 'updater.check', {})

  test('the update check fails with a time-out; an answering endpoint is asked again', async () => {
    const silent = await startSilentServer(updatePort())
    try {
      assert.deepEqual(await check(), { ok: false, error: `检查更新失败: 无法连接更新服务器: ${timedOut}` })
      assert.ok(silent.accepted >= 1)
    } finally {
      await silent.close()
    }
    const server = await startUpdateServer()
    try {
      assert.deepEqual(await check(), { ok: true, value: null })
    } finally {
      await server.close()
    }
  })

  test('a package download that stalls fails with a time-out; one that flows installs', async () => {
    const server = await startUpdateServer()
    try {
      const before = readFileSync(copy.binary)
      server.offer({ version: '0.3.0', signed: release, gate: new Promise(() => {}) })
      const stalled = await check()
      assert.equal(stalled.ok, true, stalled.error)
      assert.deepEqual(await invoke(app.session, 'updater.download_and_install', { id: stalled.value.id }), {
        ok: false,
        error: `下载更新失败: 无法连接更新服务器: ${timedOut}`,
      })
      assert.ok(readFileSync(copy.binary).equals(before))

      server.offer({ version: '0.3.0', signed: release })
      const flowing = await check()
      assert.deepEqual(await invoke(app.session, 'updater.download_and_install', { id: flowing.value.id }), { ok: true, value: null })
      assert.ok(readFileSync(copy.binary).equals(release))
    } finally {
      await server.close()
    }
  })

  const pageFetch = (url) => inPage(app.session, async (load, url) => (await (await load('platform/http')).httpFetch(url)).text(), url)

  test('an HTTP facility request fails with a time-out; the service answering works', async () => {
    const url = `https://${accountHost}/api/me`
    const silent = await startSilentServer(accountPort)
    try {
      assert.deepEqual(await pageFetch(url), { ok: false, error: timedOut })
    } finally {
      await silent.close()
    }
    const service = await startAccountService({ port: accountPort, ...issueCertificate(testCa()) })
    try {
      service.answer('/api/me', () => ({ status: 200, type: 'application/json', body: '{"code":0}' }))
      assert.deepEqual(await pageFetch(url), { ok: true, value: '{"code":0}' })
    } finally {
      await service.close()
    }
  })
})
