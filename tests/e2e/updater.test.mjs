// ctest-lock: update_server
// The updater against the stand-in update server, through the page's bridge in the real window:
// a package is installed only when its signature verifies, and only by replacing the executable whole.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { after, before, beforeEach, describe, test } from 'node:test'
import { hostBinary, invoke, launchApp } from './lib/harness.mjs'
import { installedCopy } from './lib/installed_copy.mjs'
import { startUpdateServer } from '../standins/update_server/server.mjs'
import { signPackage } from '../standins/update_server/sign.mjs'
import { issueCertificate } from '../standins/account/test_ca.mjs'
import { createServer } from 'node:http'

// A plain HTTP server on loopback that records what it is asked and answers 404.
async function startPlainServer() {
  const requests = []
  const server = createServer((request, response) => {
    requests.push(request.url)
    response.writeHead(404).end()
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return { base: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) }
}

// A runnable executable that differs from the installed one.
const release = Buffer.concat([readFileSync(hostBinary), Buffer.from('\nomr release 0.3.0\n')])

describe('updater', () => {
  let server
  let copy
  let app
  const installed = () => readFileSync(copy.binary)
  const check = () => invoke(app.session, 'updater.check', {})

  before(async () => {
    server = await startUpdateServer()
    copy = installedCopy()
    app = await launchApp({ binary: copy.binary })
  })
  after(async () => {
    await app?.close()
    copy?.remove()
    await server?.close()
  })
  beforeEach(() => server.offerNothing())

  test('asks the endpoint for linux, the architecture and 0.2.1; 204 and versions not newer are no update', async () => {
    assert.deepEqual(await check(), { ok: true, value: null })
    assert.equal(server.requests.at(-1), '/api/updater/linux/x86_64/0.2.1')
    for (const version of ['0.2.1', '0.2.0', '0.2.1-rc.1']) {
      server.offer({ version, signed: release })
      assert.deepEqual(await check(), { ok: true, value: null }, version)
    }
  })

  // Each offer is refused, at the check when the signature file itself is wrong, else at the download.
  test('a package whose signature does not verify is refused and nothing is installed', async () => {
    const before = installed()
    const cases = {
      'tampered package': [{ signed: release, served: Buffer.concat([release, Buffer.from('x')]) }, 'download'],
      'signature of other bytes': [{ signed: release, signature: signPackage(Buffer.from('other'), { version: '0.3.0' }) }, 'download'],
      'legacy signature': [{ signed: release, signature: signPackage(release, { legacy: true, version: '0.3.0' }) }, 'check'],
      'not base64': [{ signed: release, signature: 'not a signature' }, 'check'],
    }
    for (const [name, [offer, step]] of Object.entries(cases)) {
      server.offer({ version: '0.3.0', ...offer })
      const update = await check()
      if (step === 'check') {
        assert.equal(update.ok, false, name)
        assert.match(update.error, /^检查更新失败: 更新包签名无效: /, name)
        continue
      }
      assert.equal(update.ok, true, name)
      assert.equal(update.value.version, '0.3.0')
      const result = await invoke(app.session, 'updater.download_and_install', { id: update.value.id })
      assert.equal(result.ok, false, name)
      assert.match(result.error, /^更新包签名无效: /, name)
    }
    assert.ok(installed().equals(before))
    assert.deepEqual(readdirSync(copy.dir).filter((f) => f.startsWith('.')), [])
  })

  test('no rollback: a validly signed package offered as another version is refused at the check', async () => {
    const before = installed()
    const older = Buffer.concat([readFileSync(hostBinary), Buffer.from('\nomr release 0.2.0\n')])
    const cases = {
      'an older release offered as newer': [signPackage(older, { version: '0.2.0' }), '更新包签名的版本号 0.2.0 与更新清单的版本号 0.3.0 不符'],
      'a build of the same version': [signPackage(older, { version: '0.3.0+old' }), '更新包签名的版本号 0.3.0+old 与更新清单的版本号 0.3.0 不符'],
      'a signature that names no version': [signPackage(older), '更新包签名无效: 可信注释没有注明版本号'],
      'a signature that names two': [signPackage(older, { trustedComment: 'version:0.3.0\tversion:0.2.0' }), '更新包签名无效: 可信注释含有多个版本号'],
    }
    const fetched = () => server.requests.filter((p) => p.startsWith('/packages/')).length
    const fetchedBefore = fetched()
    for (const [name, [signature, refusal]] of Object.entries(cases)) {
      server.offer({ version: '0.3.0', signed: older, signature })
      assert.deepEqual(await check(), { ok: false, error: `检查更新失败: ${refusal}` }, name)
    }
    assert.equal(fetched(), fetchedBefore, 'no package was fetched')
    assert.ok(installed().equals(before))
  })

  test('a version that is not a strict semantic version is refused', async () => {
    for (const version of ['0.3.0-', '0.3.0+', 'v0.3.0', '0.3', '0.3.0.1', '00.3.0', '0.3.0-rc..1', '0.3.0 ']) {
      server.offer({ version, signed: release })
      assert.deepEqual(await check(), { ok: false, error: `检查更新失败: 更新清单的版本号无效: ${version}` }, version)
    }
  })

  test('every redirect hop of the manifest and the package must be HTTPS', async () => {
    const plain = await startPlainServer()
    try {
      const before = installed()
      // The package behind two hops, the second to plain HTTP.
      const hop = server.redirect('/hop/2', `${plain.base}/packages/melvar-omr-desktop-0.3.0`)
      server.offer({ version: '0.3.0', signed: release, url: server.redirect('/hop/1', hop) })
      const update = await check()
      assert.equal(update.ok, true, update.error)
      assert.deepEqual(await invoke(app.session, 'updater.download_and_install', { id: update.value.id }), {
        ok: false,
        error: `下载更新失败: 无法连接更新服务器: 更新地址被重定向到非 HTTPS 地址: ${plain.base}/packages/melvar-omr-desktop-0.3.0`,
      })
      // The manifest itself, redirected to plain HTTP.
      server.redirect('/api/updater/linux/x86_64/0.2.1', `${plain.base}/api/updater/linux/x86_64/0.2.1`)
      assert.deepEqual(await check(), {
        ok: false,
        error: `检查更新失败: 无法连接更新服务器: 更新地址被重定向到非 HTTPS 地址: ${plain.base}/api/updater/linux/x86_64/0.2.1`,
      })
      assert.deepEqual(plain.requests, [], 'nothing was asked over plain HTTP')
      assert.ok(installed().equals(before))

      // HTTPS hops all the way are followed.
      server.redirect('/api/updater/linux/x86_64/0.2.1', `${server.base}/api/updater/moved`)
      server.offer({ version: '0.3.0', signed: release, url: server.redirect('/hop/3', server.packageUrl('0.3.0')) })
      const moved = await check()
      assert.equal(moved.ok, true, moved.error)
      assert.deepEqual(await invoke(app.session, 'updater.download', { id: moved.value.id }), { ok: true, value: null })
      assert.ok(server.requests.includes('/hop/3') && server.requests.includes('/api/updater/moved'))
    } finally {
      server.redirect('/api/updater/linux/x86_64/0.2.1', null)
      await plain.close()
    }
  })

  test('a correctly signed newer package replaces the executable; the running version keeps running', async () => {
    server.offer({ version: '0.3.0', signed: release, notes: '新功能', platforms: true })
    const update = await check()
    assert.equal(update.ok, true)
    const { id, ...record } = update.value
    assert.equal(typeof id, 'number')
    assert.equal(record.currentVersion, '0.2.1')
    assert.equal(record.version, '0.3.0')
    assert.equal(record.notes, '新功能')
    assert.match(record.date, /^\d{4}-\d\d-\d\dT/)

    assert.deepEqual(await invoke(app.session, 'updater.download', { id }), { ok: true, value: null })
    assert.equal(server.requests.filter((p) => p.startsWith('/packages/')).length >= 1, true)
    assert.ok(!installed().equals(release), 'download alone installs nothing')
    assert.deepEqual(await invoke(app.session, 'updater.install', { id }), { ok: true, value: null })
    assert.ok(installed().equals(release))
    assert.deepEqual(await invoke(app.session, 'app.version', {}), { ok: true, value: '0.2.1' })
  })

  test('an update from an earlier check, or none, cannot be installed', async () => {
    server.offer({ version: '0.4.0', signed: release })
    const first = (await check()).value
    const second = (await check()).value
    assert.notEqual(first.id, second.id)
    const stale = await invoke(app.session, 'updater.install', { id: first.id })
    assert.deepEqual(stale, { ok: false, error: '更新已失效，请重新检查更新' })
    const notDownloaded = await invoke(app.session, 'updater.install', { id: second.id })
    assert.deepEqual(notDownloaded, { ok: false, error: '安装更新失败: 更新尚未下载' })
  })
  test('an endpoint whose certificate is not trusted is refused', async () => {
    await server.close()
    server = await startUpdateServer({ certificate: issueCertificate(null) })
    server.offer({ version: '0.3.0', signed: release })
    const refused = await check()
    assert.equal(refused.ok, false)
    assert.match(refused.error, /^检查更新失败: 无法连接更新服务器: /)
    assert.deepEqual(server.requests, [])
  })
})
