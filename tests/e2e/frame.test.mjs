// ctest-lock: account_service
// The page frame in the real window: routes, the shell, the onboarding guide, shortcuts and the theme;
// the engine start and the account refresh against the stand-in engine and account service.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, waitFor, waitForReady } from './lib/harness.mjs'
import { waitForStoredKey } from './lib/localStorage.mjs'
import { screenshot } from './lib/screenshot.mjs'
import { cycleFocus } from './lib/focus.mjs'
import { startSessionBus } from './lib/secret_service.mjs'
import { accountService, launchSignedIn } from './lib/signed_in.mjs'

const ESCAPE = '\uE00C'
const screenshots = join(process.env.OMR_BUILD_DIR ?? tmpdir(), 'e2e-screenshots')

function pressKey(session, key) {
  return session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
      ],
    },
  ])
}

const shellState = (session) =>
  session.execute(`
    const main = document.querySelector('.main-content');
    return {
      hash: location.hash,
      active: [...document.querySelectorAll('.nav-item.router-link-active')].map((a) => a.textContent.trim()),
      views: main ? main.children.length : null,
      sidebar: !!document.querySelector('.sidebar .sidebar-nav'),
      guide: !!document.querySelector('.onboarding-overlay'),
    };`)

const loadedViews = (session) =>
  // The page's loader adds a preload link for each chunk that it imports on demand.
  session.execute(`return [...document.querySelectorAll('link[rel=modulepreload]')]
    .map((link) => (link.href.match(/\\/assets\\/(\\w+View)-[\\w-]+\\.js$/) || [])[1]).filter(Boolean)`)

async function saveScreenshot(session, name) {
  mkdirSync(screenshots, { recursive: true })
  const file = join(screenshots, name)
  writeFileSync(file, await screenshot(session))
  return file
}

/** A home whose GTK settings ask for the dark variant, which the web view reports as prefers-color-scheme. */
function darkHome() {
  const home = makeHome()
  mkdirSync(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true })
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, 'gtk-3.0/settings.ini'),
    '[Settings]\ngtk-application-prefer-dark-theme=1\n',
  )
  return home
}

async function skipGuide(session) {
  await session.click(await session.find('.onboarding-overlay .close-btn'))
  await waitFor(async () => !(await shellState(session)).guide, { what: 'the guide to close' })
}

describe('routes and shell', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  test('an empty fragment lands on /recognize with 识别 highlighted; later views load on first visit', async () => {
    // the redirect of "/" may land just after the shell's ready mark
    const state = await waitFor(
      async () => {
        const s = await shellState(app.session)
        return s.hash === '#/recognize' && s.views === 1 && s
      },
      { what: 'the redirect to /recognize' },
    )
    assert.deepEqual(state.active, ['♪识别'])
    assert.equal(state.views, 1)
    assert.deepEqual(await loadedViews(app.session), ['RecognizeView'])
    assert.equal(await app.session.title(), '澄岚曲谱')
  })

  test('the light theme applies without a dark preference', async () => {
    const colours = await app.session.execute(`return {
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      body: getComputedStyle(document.body).backgroundColor,
      sidebar: getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
      secondary: getComputedStyle(document.documentElement).getPropertyValue('--color-text-secondary').trim(),
    }`)
    assert.deepEqual(colours, { dark: false, body: 'rgb(248, 249, 250)', sidebar: 'rgb(255, 255, 255)', secondary: '#4b5563' })
    await saveScreenshot(app.session, 'frame-light.png')
  })

  test('the guide is drawn over the shell at first start and 跳过 closes it', async () => {
    assert.equal((await shellState(app.session)).guide, true)
    await skipGuide(app.session)
    assert.equal(await app.session.execute('return localStorage.getItem("onboarding_completed")'), 'true')
  })

  test('Escape on the history view goes back; on the recognize view it does nothing', async () => {
    await app.session.click(await app.session.find('.nav-item[href="#/history"]'))
    await waitFor(async () => (await shellState(app.session)).hash === '#/history', { what: 'the history route' })
    const state = await shellState(app.session)
    assert.deepEqual(state.active, ['📋历史'])
    assert.equal(state.views, 1)

    await pressKey(app.session, ESCAPE)
    await waitFor(async () => (await shellState(app.session)).hash === '#/recognize', { what: 'going back' })
    assert.deepEqual((await shellState(app.session)).active, ['♪识别'])

    await pressKey(app.session, ESCAPE)
    // Nothing to wait for: a no-op. A round trip through the page shows that the key press was handled.
    await app.session.execute('return new Promise((r) => setTimeout(r, 50))')
    assert.equal((await shellState(app.session)).hash, '#/recognize')
  })

  test('the result view loads on its first visit; on the settings view no link is highlighted', async () => {
    // Without a result the result view sends the user back to the recognize view; its module is loaded all the same.
    await app.session.execute('location.hash = "#/result"')
    await waitFor(async () => (await loadedViews(app.session)).includes('ResultView'), { what: 'the result view module' })
    await app.session.execute('location.hash = "#/settings"')
    await waitFor(async () => (await loadedViews(app.session)).includes('SettingsView'), { what: 'the settings view' })
    await waitFor(async () => (await shellState(app.session)).views === 1, { what: 'the settings view shown' })
    assert.deepEqual((await shellState(app.session)).active, [])
  })

  test('an unknown path shows an empty main area beside the sidebar, also at start', async () => {
    const expected = { hash: '#/no/such/view', active: [], views: 0, sidebar: true, guide: false }
    await app.session.execute('location.hash = "#/no/such/view"')
    await waitFor(async () => (await shellState(app.session)).views === 0, { what: 'an empty main area' })
    assert.deepEqual(await shellState(app.session), expected)
    await app.session.execute('document.body.dataset.appReady = ""; location.reload()')
    await waitForReady(app.session)
    assert.deepEqual(await shellState(app.session), expected)
  })
})

describe('onboarding across restarts', () => {
  let home
  before(() => {
    home = makeHome()
  })
  after(() => home?.remove())

  test('skipping writes the flag and the next start shows no guide', async () => {
    const first = await launchApp({ home })
    try {
      assert.equal((await shellState(first.session)).guide, true)
      const title = await first.session.text(await first.session.find('.step-title'))
      assert.equal(title, '欢迎使用澄岚曲谱')
      await first.session.click(await first.session.find('.onboarding-modal .btn-primary'))
      assert.equal(await first.session.text(await first.session.find('.step-title')), '选择乐谱文件')
      await skipGuide(first.session)
      assert.equal(await first.session.execute('return localStorage.getItem("onboarding_completed")'), 'true')
      await waitForStoredKey(home, 'onboarding_completed')
    } finally {
      await first.close()
    }

    const second = await launchApp({ home })
    try {
      // the redirect of "/" may land just after the shell's ready mark
      const state = await waitFor(
        async () => {
          const s = await shellState(second.session)
          return s.hash === '#/recognize' && s
        },
        { what: 'the redirect to /recognize' },
      )
      assert.equal(state.guide, false)
      assert.equal(await second.session.execute('return localStorage.getItem("onboarding_completed")'), 'true')
    } finally {
      await second.close()
    }
  })
})

describe('dark scheme', () => {
  let app
  let home
  before(async () => {
    home = darkHome()
    app = await launchApp({ home })
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  test('the dark set applies when the desktop prefers a dark scheme', async () => {
    const colours = await app.session.execute(`
      const root = getComputedStyle(document.documentElement);
      return {
        dark: matchMedia('(prefers-color-scheme: dark)').matches,
        body: getComputedStyle(document.body).backgroundColor,
        text: getComputedStyle(document.body).color,
        sidebar: getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
        modal: getComputedStyle(document.querySelector('.onboarding-modal')).backgroundColor,
        primary: root.getPropertyValue('--color-primary').trim(),
        secondary: root.getPropertyValue('--color-text-secondary').trim(),
      }`)
    assert.deepEqual(colours, {
      dark: true,
      body: 'rgb(15, 17, 23)',
      text: 'rgb(229, 231, 235)',
      sidebar: 'rgb(26, 27, 38)',
      modal: 'rgb(26, 27, 38)',
      primary: '#6366f1',
      secondary: '#c5c9d3',
    })
    await saveScreenshot(app.session, 'frame-dark-guide.png')
    await skipGuide(app.session)
    await saveScreenshot(app.session, 'frame-dark.png')
  })
})

describe('engine start and account refresh', () => {
  const tokenEntry = { 'xdg:schema': 'com.melvar.omr.Token', name: 'omr_token' }
  let service
  before(async () => {
    service = await accountService()
  })
  after(() => service?.close())

  /**
   * A fresh home with a Secret Service and a record directory for the stand-in engine; signed in with a
   * callback link carrying `signIn`, or holding `token` in the Secret Service.
   */
  async function launchWith({ home = makeHome(), signIn, token } = {}) {
    const records = join(home.path, 'engine-records')
    const env = { OMR_STANDIN_RECORD: records }
    let started
    if (signIn) {
      started = await launchSignedIn({ token: signIn, home, service, env })
    } else {
      const bus = await startSessionBus(home)
      if (token) await bus.store(tokenEntry, token)
      const app = await launchApp({ home, env: { ...bus.env, ...env } })
      started = { app, close: async () => (await app.close(), await bus.stop()) }
    }
    return {
      app: started.app,
      engineStarts: () =>
        existsSync(join(records, 'starts.jsonl'))
          ? readFileSync(join(records, 'starts.jsonl'), 'utf8').trim().split('\n').filter(Boolean).length
          : 0,
      async close() {
        await started.close()
        home.remove()
      },
    }
  }

  const meRequests = () => service.requests.filter((r) => r.path === '/api/me')
  const engineState = (session) =>
    session.executeAsync(`const done = arguments[0];
      window.__omrTest.load('engine/sidecarClient').then((m) => done(m.sidecarClient.status.state))`)

  /** Counts the focus events that reach the page from now on. */
  const watchFocusEvents = (session) =>
    session.execute(`window.__focusEvents = [];
      document.addEventListener('omr:events', (e) => {
        for (const m of JSON.parse(e.detail.split('\\n', 1)[0]))
          if (m.payload && m.payload.event === 'window:focus-changed') window.__focusEvents.push(m.payload.payload);
      })`)
  const focusEvents = (session) => session.execute('return window.__focusEvents')
  /** Records the host calls that the page makes from now on. */
  const watchCalls = (session) =>
    session.execute(`window.__calls = [];
      document.addEventListener('omr:call', (e) => window.__calls.push(JSON.parse(e.detail.split('\\n', 1)[0]).cmd))`)

  describe('a start with a callback link', () => {
    const token = `tk_frame_${Date.now().toString(36)}`
    let run
    before(async () => {
      service.reset()
      service.validToken = token
      run = await launchWith({ home: darkHome(), signIn: token })
    })
    after(() => run?.close())

    test('starts the engine exactly once and it becomes ready', async () => {
      await waitFor(async () => (await engineState(run.app.session)) === 'ready', { what: 'the engine ready' })
      assert.equal(run.engineStarts(), 1)
      await waitFor(() => meRequests().length >= 1, { what: '/me' })
      assert.equal(meRequests()[0].headers.authorization, `Bearer ${token}`)
    })

    test('window focus regained while signed in sends /me again', async () => {
      await waitFor(async () => (await run.app.session.execute('return document.querySelector(".user-phone")?.textContent')) === '138****5678', {
        what: 'the signed-in user',
      })
      const before = meRequests().length
      await watchFocusEvents(run.app.session)
      cycleFocus(run.app.display)
      await waitFor(async () => (await focusEvents(run.app.session)).includes(true), { what: 'the focus gained event' })
      await waitFor(() => meRequests().length === before + 1, { what: 'a second /me' })
      assert.equal(run.engineStarts(), 1)
    })

    test('the user menu takes dark colours in the dark scheme', async () => {
      await skipGuide(run.app.session)
      await run.app.session.click(await run.app.session.find('.user-profile-trigger'))
      const colours = await run.app.session.execute(`
        const popup = document.querySelector('.user-menu-popup');
        return {
          popup: getComputedStyle(popup).backgroundColor,
          name: getComputedStyle(document.querySelector('.menu-user-name')).color,
          danger: getComputedStyle(document.querySelector('.menu-item-danger')).color,
        }`)
      assert.deepEqual(colours, { popup: 'rgb(34, 36, 51)', name: 'rgb(249, 250, 251)', danger: 'rgb(248, 113, 113)' })
      await saveScreenshot(run.app.session, 'frame-dark-user-menu.png')
    })
  })

  describe('a held token that the service refuses', () => {
    let run
    before(async () => {
      service.reset()
      service.validToken = 'another-token'
      run = await launchWith({ token: 'expired-token' })
    })
    after(() => run?.close())

    test('a 401 at start clears the session, starts no engine, and the guide still comes', async () => {
      // The ready mark comes after the mount's engine step, so the decision is made by now. The window's first
      // focus may refresh the account while the mount's request is under way: both carry the expired token.
      assert.ok(meRequests().length >= 1)
      assert.deepEqual(new Set(meRequests().map((r) => r.headers.authorization)), new Set(['Bearer expired-token']))
      assert.ok(await run.app.session.find('.btn-login'))
      assert.equal((await shellState(run.app.session)).guide, true)
      assert.equal(await engineState(run.app.session), 'idle')
      assert.equal(run.engineStarts(), 0)
    })

    test('window focus regained while signed out sends nothing', async () => {
      service.requests.length = 0
      await watchFocusEvents(run.app.session)
      await watchCalls(run.app.session)
      cycleFocus(run.app.display)
      await waitFor(async () => (await focusEvents(run.app.session)).includes(true), { what: 'the focus gained event' })
      // A refresh would start its host call within the turn that handled the event.
      await run.app.session.execute('return new Promise((r) => setTimeout(r, 100))')
      assert.deepEqual(await run.app.session.execute('return window.__calls'), [])
      assert.deepEqual(service.requests, [])
    })
  })
})
