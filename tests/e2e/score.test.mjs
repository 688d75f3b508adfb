// The recognition views in the real window while signed out: the sign-in prompt opens the sign-in page, and
// a held several-page, several-part score engraves in the result view, where paging and zoom lay it out
// afresh; the page's policy is never violated.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { closeGuide } from './lib/guide.mjs'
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
    await app.session.execute(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`)
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  const svgState = () =>
    app.session.execute(`
      const svg = document.querySelector('.svg-container > svg');
      return svg && { width: svg.getAttribute('width'), id: svg.id, length: svg.outerHTML.length,
        shown: svg.getBoundingClientRect().width, area: svg.parentElement.clientWidth,
        label: document.querySelector('.page-info').textContent, zoom: document.querySelector('.scale-info').textContent };`)
  // The preload helper names every chunk a lazily loaded view needs before it imports them.
  const toolkitLoads = () => app.session.execute(`return document.querySelectorAll('link[href*="/assets/verovio-"]').length`)
  const clickButton = async (label) => {
    for (const element of await app.session.findAll('.toolbar-btn')) {
      if ((await app.session.text(element)) === label) return app.session.click(element)
    }
    throw new Error(`no toolbar button ${label}`)
  }

  test('signed out, the recognize view offers the sign-in page in the system browser', async () => {
    const button = await waitFor(async () => (await app.session.findAll('.login-prompt button'))[0], { what: 'the sign-in prompt' })
    assert.equal(await app.session.text(await app.session.find('.login-prompt p')), '请先登录以使用识别功能')
    await app.session.click(button)
    const [url] = await waitFor(() => browser.urls().length > 0 && browser.urls(), { what: 'the browser to open' })
    assert.equal(url, `https://${buildSetting('OMR_ACCOUNT_HOST')}/desktop-auth?client=desktop`)
  })

  test('the result view engraves the held score; paging and zoom change the page', async () => {
    assert.equal(await toolkitLoads(), 0, 'the toolkit chunk loads only with the result view')
    await app.session.executeAsync(
      `const [xml, thumbnail, done] = arguments;
       window.__omrTest.load('recognition/recognitionStore').then(({ useRecognitionStore }) => {
         const store = useRecognitionStore();
         store.addPages([1, 2, 3].map((n) => ({ id: 'p' + n, originalPath: '', imagePath: '/p' + n, thumbnail, preview: thumbnail })));
         store.setResult({ xml_content: xml, num_pages: 3, title: '弦乐三重奏', composer: '林小满', num_systems: 9,
           num_measures: 36, elapsed_sec: 1.25 });
         location.hash = '#/result';
         done();
       });`,
      [score, thumbnail],
    )
    const first = await waitFor(svgState, { timeoutMs: 30000, what: 'the engraved first page' })
    assert.deepEqual([first.label, first.zoom, first.width], ['1 / 3', '50%', '1050px'])
    assert.ok(first.length > 50000, `a page of three parts carries real markup (${first.length})`)
    assert.equal(await toolkitLoads(), 1)
    saveScreenshot(app.display, 'score-page1')

    await clickButton('›')
    const second = await waitFor(async () => {
      const state = await svgState()
      return state?.label === '2 / 3' && state
    }, { timeoutMs: 30000, what: 'page 2' })
    assert.notEqual(second.id, first.id)

    await clickButton('+')
    const zoomed = await waitFor(async () => {
      const state = await svgState()
      return state?.zoom === '60%' && state
    }, { timeoutMs: 30000, what: 'the zoomed page' })
    assert.deepEqual([zoomed.label, zoomed.width], ['2 / 3', '1260px'])
    // the zoom shows: the page grows on screen, not only in its markup
    assert.ok(Math.abs(zoomed.shown / first.shown - 1.2) < 0.02, `shown ${first.shown} → ${zoomed.shown}`)
    saveScreenshot(app.display, 'score-page2-zoom60')

    await clickButton('›')
    // every step lays the whole score out again, which takes a while on a loaded machine
    await waitFor(async () => (await svgState())?.label === '3 / 3', { timeoutMs: 30000, what: 'page 3' })
    const next = await app.session.execute(
      `return [...document.querySelectorAll('.toolbar-btn')].map((b) => b.textContent + (b.disabled ? ':off' : ':on'))`,
    )
    assert.deepEqual(next, ['‹:on', '›:off', '−:on', '+:on'])

    assert.deepEqual(await app.session.execute('return window.__violations'), [])
  })
})
