// The recognition views in the real window while signed out: the sign-in prompt opens the sign-in page, and
// a held several-page, several-part score engraves in the result view, where paging and zoom lay it out
// afresh; the page's policy is never violated.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { closeGuide } from './lib/guide.mjs'
import { clickButton as click, showResult, svgState as state, waitForPage, watchViolations } from './lib/score_view.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'
import { makeScore } from '../fixtures/scores/makeScore.mjs'
import { standInBrowser } from '../standins/browser/browser.mjs'
import { buildSetting } from '../standins/account/test_ca.mjs'

const score = makeScore({ pages: 3, parts: 3, title: '弦乐三重奏', composer: '林小满' })
const thumbnail = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

describe('recognition views, signed out', () => {
  let app, home, browser
  before(async () => {
    home = makeHome()
    browser = standInBrowser(home)
    app = await launchApp({ home, env: browser.env })
    await closeGuide(app.session)
    await watchViolations(app.session)
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  const svgState = () => state(app.session)
  // The preload helper names every chunk a lazily loaded view needs before it imports them; the toolkit comes
  // with the score worker, never into the page itself.
  const toolkitLoads = () =>
    app.session.execute(`return document.querySelectorAll('link[href*="/assets/verovio-"], link[href*="/assets/scoreWorker-"]').length`)
  const clickButton = (label) => click(app.session, label)

  test('signed out, the recognize view offers the sign-in page in the system browser', async () => {
    const button = await waitFor(async () => (await app.session.findAll('.login-prompt button'))[0], { what: 'the sign-in prompt' })
    assert.equal(await app.session.text(await app.session.find('.login-prompt p')), '请先登录以使用识别功能')
    await app.session.click(button)
    const [url] = await waitFor(() => browser.urls().length > 0 && browser.urls(), { what: 'the browser to open' })
    assert.equal(url, `https://${buildSetting('OMR_ACCOUNT_HOST')}/desktop-auth?client=desktop`)
  })

  test('the result view engraves the held score; paging and zoom change the page', async () => {
    assert.equal(await toolkitLoads(), 0, 'the page preloads nothing of the toolkit')
    await showResult(app.session, score, { pages: 3, thumbnail })
    const first = await waitForPage(app.session, '1 / 3', { what: 'the engraved first page' })
    assert.deepEqual([first.label, first.zoom, first.width], ['1 / 3', '50%', '1050px'])
    assert.ok(first.length > 50000, `a page of three parts carries real markup (${first.length})`)
    assert.equal(await toolkitLoads(), 0, 'the page itself never loads the toolkit')
    saveScreenshot(app.display, 'score-page1')

    await clickButton('›')
    const second = await waitForPage(app.session, '2 / 3')
    assert.notEqual(second.id, first.id)

    await clickButton('+')
    const zoomed = await waitForPage(app.session, '2 / 3', { zoom: '60%', what: 'the zoomed page' })
    assert.deepEqual([zoomed.label, zoomed.width], ['2 / 3', '1260px'])
    // the zoom shows: the page grows on screen, not only in its markup
    assert.ok(Math.abs(zoomed.shown / first.shown - 1.2) < 0.02, `shown ${first.shown} → ${zoomed.shown}`)
    saveScreenshot(app.display, 'score-page2-zoom60')

    await clickButton('›')
    await waitForPage(app.session, '3 / 3')
    const next = await app.session.execute(
      `return [...document.querySelectorAll('.toolbar-btn')].map((b) => b.textContent + (b.disabled ? ':off' : ':on'))`,
    )
    assert.deepEqual(next, ['‹:on', '›:off', '−:on', '+:on'])

    assert.deepEqual(await app.session.execute('return window.__violations'), [])
  })
})
