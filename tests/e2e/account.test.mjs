// ctest-lock: account_service
// The account in the real window against the stand-in service over real HTTPS on loopback, with a real
// Secret Service on a private D-Bus session and a stand-in system browser.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { startSessionBus } from './lib/secret_service.mjs'
import { answers, startAccountService, user } from '../standins/account/server.mjs'
import { buildSetting, issueCertificate, testCa } from '../standins/account/test_ca.mjs'
import { standInBrowser } from '../standins/browser/browser.mjs'
import { launchSignedIn } from './lib/signed_in.mjs'

const accountHost = buildSetting('OMR_ACCOUNT_HOST')
const port = Number(accountHost.split(':')[1])
const origin = `https://${accountHost}`
const trusted = issueCertificate(testCa())
const tokenEntry = { 'xdg:schema': 'com.melvar.omr.Token', name: 'omr_token' }

/** One request through the host's HTTP facility, as the page's fetch-like call makes it. */
async function pageFetch(session, url, { method = 'GET', headers = {}, body } = {}) {
  const args = { method, url, headers: Object.entries(headers), hasBody: body !== undefined }
  const created = await session.executeAsync(
    `const [args, body, done] = arguments;
     const id = 2e9 + Math.floor(Math.random() * 1e9);
     const onReply = (event) => {
       const message = JSON.parse(event.detail);
       if (message.id !== id) return;
       document.removeEventListener('omr:reply', onReply);
       done(message);
     };
     document.addEventListener('omr:reply', onReply);
     // The header, then the body's bytes in base64 after the first newline.
     const detail = body === null
       ? JSON.stringify({ id, cmd: 'http.create', args })
       : JSON.stringify({ id, cmd: 'http.create', args, body: 'base64' }) + '\\n' + btoa(String.fromCharCode(...new TextEncoder().encode(body)));
     document.dispatchEvent(new CustomEvent('omr:call', { detail }));`,
    [args, body ?? null],
  )
  if (!created.ok) return { ok: false, error: created.error }
  const sent = await invoke(session, 'http.send', { rid: created.value })
  if (!sent.ok) return sent
  const read = await invoke(session, 'http.read_body', { rid: created.value })
  if (!read.ok) return read
  const { status, statusText, url: finalUrl, headers: answerHeaders } = sent.value
  return { ok: true, status, statusText, url: finalUrl, headers: answerHeaders, text: Buffer.from(read.value, 'base64').toString('utf8') }
}

/**
 * Records every console line of the page from here on, then brings up the account area: the shell's when
 * the page has one, else the account area mounted on its own with the same set-up.
 */
function bringUpAccountArea(session) {
  return session.executeAsync(`const done = arguments[0];
    (async () => {
      window.__consoleLines = [];
      for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
        const original = console[level].bind(console);
        console[level] = (...parts) => {
          window.__consoleLines.push(level + ' ' + parts.map((p) => {
            if (typeof p === 'string' || p instanceof Error) return String(p);
            try { return JSON.stringify(p) } catch { return String(p) }
          }).join(' '));
          original(...parts);
        };
      }
      if (window.__omrTest.names().includes('../frame/AppShell.vue')) return done('shell');
      const { mountAccountArea } = await window.__omrTest.load('account/standaloneMount');
      const element = document.createElement('div');
      document.body.append(element);
      window.__account = await mountAccountArea(element);
      done('standalone');
    })().catch((error) => done('error: ' + error));`)
}

async function textOf(session, css) {
  const elements = await session.findAll(css)
  return elements.length ? session.text(elements[0]) : null
}

async function click(session, css) {
  await session.click(await waitFor(() => session.find(css), { what: css }))
}

describe('HTTP facility', () => {
  let app
  let service
  before(async () => {
    service = await startAccountService({ port, ...trusted })
    app = await launchApp()
  })
  after(async () => {
    await app?.close()
    await service?.close()
  })

  test('a request reaches the service with its method, headers and body; the answer comes back whole', async () => {
    service.answer('/api/echo', () => ({ status: 201, body: '收到 ✓', type: 'text/plain; charset=utf-8', headers: { 'X-Reply': 'yes' } }))
    const answer = await pageFetch(app.session, `${origin}/api/echo?x=1`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Test': 'a b' },
      body: '{"乐":1}',
    })
    assert.equal(answer.ok, true, answer.error)
    assert.deepEqual([answer.status, answer.statusText, answer.url, answer.text], [201, 'Created', `${origin}/api/echo?x=1`, '收到 ✓'])
    assert.ok(answer.headers.some(([n, v]) => n.toLowerCase() === 'x-reply' && v === 'yes'))
    const [request] = service.requests
    assert.deepEqual([request.method, request.path, request.body], ['POST', '/api/echo?x=1', '{"乐":1}'])
    assert.equal(request.headers['content-type'], 'application/json')
    assert.equal(request.headers['x-test'], 'a b')
  })

  test('URLs outside the scope are refused before anything is sent', async () => {
    service.reset()
    for (const url of [
      `http://${accountHost}/api/me`,
      `https://localhost:${port}/api/me`,
      `https://127.0.0.1:${port + 1}/api/me`,
      `https://someone@${accountHost}/api/me`,
      'https://account.example.org/api/me',
    ]) {
      const answer = await pageFetch(app.session, url)
      assert.deepEqual(answer, { ok: false, error: `url not allowed on the configured scope: ${url}` })
    }
    assert.deepEqual(service.requests, [])
  })

  test('a redirect is followed inside the scope and refused outside it', async () => {
    service.reset()
    service.answer('/api/inside', () => answers.redirect('/api/me'))
    service.answer('/api/outside', () => answers.redirect(`https://localhost:${port}/api/me`))
    const inside = await pageFetch(app.session, `${origin}/api/inside`)
    assert.deepEqual([inside.status, inside.url], [401, `${origin}/api/me`])
    service.requests.length = 0
    const outside = await pageFetch(app.session, `${origin}/api/outside`)
    assert.deepEqual(outside, { ok: false, error: `url not allowed on the configured scope: https://localhost:${port}/api/me` })
    assert.deepEqual(service.requests.map((r) => r.path), ['/api/outside'])
  })

  test('TLS: only a certificate for the host from a trusted CA is accepted', async () => {
    const cases = [
      ['self-signed', issueCertificate(null), false],
      ['trusted CA, another name', issueCertificate(testCa(), ['account.example.org']), false],
      ['trusted CA, this host', trusted, true],
    ]
    for (const [name, certificate, accepted] of cases) {
      await service.close()
      service = await startAccountService({ port, ...certificate })
      const answer = await pageFetch(app.session, `${origin}/api/me`)
      assert.equal(answer.ok, accepted, `${name}: ${JSON.stringify(answer)}`)
      assert.equal(service.requests.length, accepted ? 1 : 0, name)
    }
  })

  test('cookies the service sets go back to it and are kept under the application data directory', async () => {
    service.reset()
    service.answer('/api/cookie', () => ({ ...answers.ok(), headers: { 'Set-Cookie': 'omr_sid=c00k1e; Max-Age=3600; Path=/; Secure; HttpOnly' } }))
    assert.equal((await pageFetch(app.session, `${origin}/api/cookie`)).status, 200)
    await pageFetch(app.session, `${origin}/api/me`)
    assert.equal(service.requests[1].headers.cookie, 'omr_sid=c00k1e')
    await waitFor(() => readFileSync(join(app.home.appData, 'cookies.sqlite')).includes('c00k1e'), {
      what: 'the cookie in the jar on disk',
    })
  })

  test('cancelled requests and bodies are gone; headers the session owns are refused', async () => {
    const created = await invoke(app.session, 'http.create', { method: 'GET', url: `${origin}/api/me`, headers: [] })
    assert.deepEqual(await invoke(app.session, 'http.cancel', { rid: created.value }), { ok: true, value: null })
    assert.deepEqual(await invoke(app.session, 'http.send', { rid: created.value }), {
      ok: false,
      error: `unknown request ${created.value}`,
    })

    const second = await invoke(app.session, 'http.create', { url: `${origin}/api/me` })
    assert.equal((await invoke(app.session, 'http.send', { rid: second.value })).value.status, 401)
    assert.deepEqual(await invoke(app.session, 'http.cancel_body', { rid: second.value }), { ok: true, value: null })
    assert.equal((await invoke(app.session, 'http.read_body', { rid: second.value })).ok, false)

    for (const [headers, error] of [
      [[['Host', 'elsewhere.example']], 'header not allowed: Host'],
      [[['X-A', 'b\r\nX-Injected: 1']], 'invalid value of header X-A'],
      [[['Bad Name', 'x']], 'invalid header name: Bad Name'],
    ]) {
      assert.deepEqual(await invoke(app.session, 'http.create', { url: `${origin}/api/me`, headers }), { ok: false, error })
    }
  })
})

describe('sign-in through the browser and a deep link', () => {
  const token = `tk_${Date.now().toString(36)}_Zq9`
  const expired = `expired_${Date.now().toString(36)}_Wx4`
  const legacy = `legacy_${Date.now().toString(36)}_Qp7`
  let home
  let bus
  let browser
  let service
  let app
  const captured = []

  let mode
  async function launch(args = []) {
    app = await launchApp({ args, home, env: { ...bus.env, ...browser.env } })
    await settle()
  }
  async function settle() {
    mode = await bringUpAccountArea(app.session)
    assert.match(mode, /^(shell|standalone)$/)
    // the shell's first start shows the onboarding guide over everything: skip it
    const skip = await app.session.findAll('.onboarding-overlay .close-btn')
    if (skip.length) await app.session.click(skip[0])
  }

  async function closeApp() {
    captured.push(...(await app.session.execute('return window.__consoleLines || []')))
    captured.push(app.output())
    await app.close()
    app = null
  }

  before(async () => {
    home = makeHome()
    browser = standInBrowser(home)
    ;({ app, bus, service } = await launchSignedIn({ token, home, env: browser.env }))
    await settle()
  })
  after(async () => {
    if (app) await closeApp()
    await service?.close()
    await bus?.stop()
    home?.remove()
  })

  test('a start with a callback link signs in: /me with the bearer token, the avatar letter and masked phone', async () => {
    await waitFor(async () => (await textOf(app.session, '.user-phone')) === '138****5678', { what: 'the masked phone' })
    assert.equal(await textOf(app.session, '.user-avatar'), user.wechat_nickname[0])
    assert.equal(await textOf(app.session, '.menu-arrow'), '▼')
    const me = service.requests.filter((r) => r.path === '/api/me')
    assert.ok(me.length >= 1)
    for (const request of me) {
      assert.equal(request.method, 'GET')
      assert.equal(request.headers.authorization, `Bearer ${token}`)
    }
    // signing in leads to "/", which the shell's routes send on to the recognize view
    const route = await app.session.execute('return window.__account ? window.__account.route() : location.hash')
    assert.equal(route, mode === 'shell' ? '#/recognize' : '/')
  })

  test('the token is in the Secret Service, not in local storage', async () => {
    await waitFor(async () => (await bus.lookup(tokenEntry)) === token, { what: 'the token in the Secret Service' })
    const storage = await app.session.execute(
      'return Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join("\\n")',
    )
    assert.doesNotMatch(storage, new RegExp(token))
  })

  test('the next start restores the token from the Secret Service', async () => {
    await closeApp()
    service.requests.length = 0
    await launch()
    const held = await app.session.executeAsync(`const done = arguments[0];
      window.__omrTest.load('account/authStore').then((m) => done(m.useAuthStore().token))`)
    assert.equal(held, token)
    // the shell loads the user at its mount; the account area on its own leaves that to its caller
    if (mode === 'standalone')
      await app.session.executeAsync('const done = arguments[0]; window.__account.auth.fetchMe().then(() => done())')
    await waitFor(async () => (await textOf(app.session, '.user-phone')) === '138****5678', { what: 'the user again' })
  })

  test('the user menu, and "退出登录" posts /auth/logout with the token and removes it', async () => {
    await click(app.session, '.user-profile-trigger')
    assert.equal(await textOf(app.session, '.menu-user-name'), user.wechat_nickname)
    assert.equal(await textOf(app.session, '.menu-user-phone'), user.phone)
    assert.equal(await textOf(app.session, '.menu-arrow'), '▲')
    const labels = await Promise.all((await app.session.findAll('.menu-item')).map((e) => app.session.text(e)))
    assert.deepEqual(labels.map((l) => l.replace(/\s+/g, '')), ['⚙设置', '?联系我们', '🧭新手引导', '→退出登录'])

    // "联系我们" closes the menu and opens the contact page in the browser
    const contact = (await app.session.findAll('.menu-item'))[1]
    await app.session.click(contact)
    await waitFor(() => browser.urls().includes(`${origin}/contact`), { what: 'the contact page opened' })
    assert.deepEqual(await app.session.findAll('.user-menu-popup'), [])

    await click(app.session, '.user-profile-trigger')
    await click(app.session, '.menu-item-danger')
    await waitFor(() => textOf(app.session, '.btn-login'), { what: 'the sign-in button' })
    const logout = service.requests.filter((r) => r.path === '/api/auth/logout')
    assert.equal(logout.length, 1)
    assert.equal(logout[0].method, 'POST')
    assert.equal(logout[0].headers.authorization, `Bearer ${token}`)
    assert.equal(logout[0].headers['content-type'], undefined)
    assert.equal(logout[0].body, '')
    await waitFor(async () => (await bus.lookup(tokenEntry)) === null, { what: 'the token removed' })
  })

  test('the sign-in button opens the sign-in page in the system browser', async () => {
    await click(app.session, '.btn-login')
    const expected = `${origin}/desktop-auth?client=desktop&mode=release`
    await waitFor(() => browser.urls().includes(expected), { what: 'the browser asked to open the sign-in page' })
    assert.equal(await textOf(app.session, '.btn-login'), '登录')
  })

  test('a 401 from /me clears the session', async () => {
    // a second callback link while running, applied as the page applies one (the shell's own instance, or
    // the store directly where the shell holds the handler)
    await app.session.executeAsync(`const [link, token, done] = arguments;
      if (window.__account) { window.__account.handleUrl(link); return done() }
      window.__omrTest.load('account/authStore').then((m) => {
        const auth = m.useAuthStore();
        auth.handleCallbackToken(token);
        return auth.fetchMe();
      }).then(() => done());`, [`melvar-omr://callback?token=${expired}`, expired])
    await waitFor(() => service.requests.some((r) => r.headers.authorization === `Bearer ${expired}`), {
      what: '/me with the expired token',
    })
    await waitFor(() => textOf(app.session, '.btn-login'), { what: 'signed out again' })
    await waitFor(async () => (await bus.lookup(tokenEntry)) === null, { what: 'the expired token removed' })
  })

  test('a token left in local storage is taken over into the Secret Service at the next page start', async () => {
    await app.session.execute('localStorage.setItem("omr_token", arguments[0])', [legacy])
    service.validToken = legacy
    captured.push(...(await app.session.execute('return window.__consoleLines || []')))
    await app.session.execute('window.__oldPage = true; location.reload()')
    await waitFor(() => app.session.execute('return !window.__oldPage && document.body.dataset.appReady === "true"'), {
      what: 'the page started again',
    })
    mode = await bringUpAccountArea(app.session)
    if (mode === 'standalone')
      await app.session.executeAsync('const done = arguments[0]; window.__account.auth.fetchMe().then(() => done())')
    await waitFor(() => service.requests.some((r) => r.headers.authorization === `Bearer ${legacy}`), {
      what: '/me with the taken-over token',
    })
    await waitFor(async () => (await bus.lookup(tokenEntry)) === legacy, { what: 'the token in the Secret Service' })
    assert.equal(await app.session.execute('return localStorage.getItem("omr_token")'), null)
  })

  test('no console line and no output of the host holds a token', async () => {
    await closeApp()
    const all = captured.join('\n')
    // the start link's lines come before the capture begins when the shell handles it
    if (mode === 'standalone') assert.match(all, /\[DeepLink\] received token, length: /)
    assert.match(all, /\[API\] Request: GET .*token: present/)
    for (const secret of [token, expired, legacy]) assert.doesNotMatch(all, new RegExp(secret))
  })
})

describe('token store without a Secret Service', () => {
  let home
  let bus
  let app
  before(async () => {
    home = makeHome()
    bus = await startSessionBus(home, { keyring: false })
    app = await launchApp({ home, env: bus.env })
  })
  after(async () => {
    await app?.close()
    await bus?.stop()
    home?.remove()
  })

  test('holds the token in memory for the run and warns without showing it', async () => {
    const secret = 'mem-only-7Yh2'
    assert.deepEqual(await invoke(app.session, 'token_store.get'), { ok: true, value: null })
    assert.deepEqual(await invoke(app.session, 'token_store.set', { token: secret }), { ok: true, value: null })
    assert.deepEqual(await invoke(app.session, 'token_store.get'), { ok: true, value: secret })
    assert.deepEqual(await invoke(app.session, 'token_store.clear'), { ok: true, value: null })
    assert.deepEqual(await invoke(app.session, 'token_store.get'), { ok: true, value: null })
    assert.match(app.output(), /\[token_store\] warning: no Secret Service answered/)
    assert.doesNotMatch(app.output(), new RegExp(secret))
  })
})
