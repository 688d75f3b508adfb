// ctest-lock: account_service
// A Secret Service that holds its name on the bus and answers nothing (it would answer only after the
// bus's 25-second time-out) does not keep the window empty: the page mounts at once, signed out, and
// signs the user in when the token arrives.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, startDisplay, waitFor } from './lib/harness.mjs'
import { closeGuide } from './lib/guide.mjs'
import { startSessionBus } from './lib/secret_service.mjs'
import { accountService } from './lib/signed_in.mjs'

const token = 'e2e-silent-keyring-token'
const tokenEntry = { 'xdg:schema': 'com.melvar.omr.Token', name: 'omr_token' }

describe('a Secret Service that does not answer', () => {
  let display, home, bus, service, app
  before(async () => {
    display = await startDisplay()
    home = makeHome()
    bus = await startSessionBus(home)
    await bus.store(tokenEntry, token)
    service = await accountService(token)
    bus.silence()
    // The harness gives the ready mark 20 seconds: a page that waited for the token store would miss it.
    app = await launchApp({ display: display.display, home, env: { ...bus.env, OMR_STANDIN_RECORD: join(home.path, 'engine') } })
  })
  after(async () => {
    await app?.close()
    await service?.close()
    await bus?.stop()
    await display?.stop()
    home?.remove()
  })

  test('the page mounts signed out before the token store answers, and signs in when the token arrives', async () => {
    const js = (script) => app.session.execute(script)
    assert.equal(await js('return !!document.querySelector(".sidebar-footer .user-profile-trigger")'), false)
    assert.match(await js('return document.querySelector(".sidebar-footer").textContent'), /登录/)
    assert.doesNotMatch(app.output(), /no Secret Service answered/, 'the token read is still waiting')
    assert.equal(service.requests.length, 0)

    bus.resume()
    await waitFor(() => js('return document.querySelector(".sidebar-footer .user-phone")?.textContent'), {
      what: 'the user signed in',
    }).then((phone) => assert.equal(phone, '138****5678'))
    assert.ok(service.requests.some((r) => r.path === '/api/me'))
    await closeGuide(app.session)
    await waitFor(() => js('return !!document.querySelector(".recognize-section .empty-state")'), {
      timeoutMs: 30000,
      what: 'the engine started for the user',
    })
    assert.doesNotMatch(app.output(), /no Secret Service answered/)
  })
})
