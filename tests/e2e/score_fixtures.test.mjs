// Real and large scores in the result view's score viewer, in the real window: every staff of every system lies
// inside its page at any zoom, the music text font loads under the page's policy, the page's script thread stays
// free while a large score is laid out, and what cannot be shown says why in the viewer's own area.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, repoRoot, waitFor } from './lib/harness.mjs'
import { closeGuide } from './lib/guide.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'
import { clickButton, showResult, staffFit, waitForPage, watchViolations } from './lib/score_view.mjs'
import { makeScore } from '../fixtures/scores/makeScore.mjs'

const fixture = (name, encoding = 'utf8') => readFileSync(join(repoRoot, 'tests/fixtures/scores', name), encoding)

// 22 parts, the harp on two staves: 23 staves a system, 2 systems a page, 16 bars a page.
const orchestra = makeScore({ ensemble: 'orchestra', pages: 6, systemsPerPage: 2, measuresPerSystem: 8, tempo: true, title: '序曲' })
// Real scores from public collections (see the fixtures' README), then generated ones of the same kinds with more
// pages; `perSystem` is the number of staves a system carries in full. A later system may leave out the staves that
// rest throughout it (the toolkit condenses orchestral scores so), the first system shows them all.
const scores = [
  { name: 'a 22-part orchestral score with a tempo mark', xml: fixture('orchestra-actor-prelude.musicxml'), pages: 4, perSystem: 23, condensed: true },
  { name: 'a song: voice with lyrics over a piano', xml: fixture('voice-piano-dichterliebe.musicxml'), pages: 2, perSystem: 3 },
  { name: 'a song whose last syllables reach past the staves', xml: fixture('song-telemann-lyrics-to-the-edge.musicxml'), pages: 1, perSystem: 3 },
  { name: 'a piano invention on three pages', xml: fixture('piano-bwv-775-three-pages.musicxml'), pages: 3, perSystem: 2 },
  { name: 'a piano invention behind a byte-order mark', xml: fixture('piano-bwv-773-bom.musicxml'), pages: 1, perSystem: 2 },
  { name: 'a lead sheet with chord symbols and lyrics', xml: fixture('lead-sheet-brooke-west.musicxml'), pages: 1, perSystem: 2 },
  { name: 'the W3C chord-symbol lead sheet', xml: fixture('w3c-chord-symbols.musicxml'), pages: 1, perSystem: 1 },
  { name: 'the lead sheet behind a byte-order mark', xml: fixture('w3c-chord-symbols-bom.musicxml'), pages: 1, perSystem: 1 },
  { name: 'a piano score of five pages', xml: makeScore({ ensemble: 'piano', pages: 5, systemsPerPage: 6 }), pages: 5, perSystem: 2 },
  { name: 'a voice-and-piano score of three pages', xml: makeScore({ ensemble: 'voice-piano', pages: 3, systemsPerPage: 5 }), pages: 3, perSystem: 3 },
  { name: 'chord symbols and a tempo mark', xml: makeScore({ ensemble: 'voice-piano', pages: 1, tempo: true, chords: true }), pages: 1, perSystem: 3 },
]
const EMPTY = '渲染结果为空 (页数: 0)，MusicXML 可能格式不正确'
const refused = [
  {
    name: 'a timewise score',
    xml: fixture('w3c-chord-symbols-timewise.musicxml'),
    shown: '渲染失败: 不支持按小节排列的 MusicXML（score-timewise），请另存为按声部排列（score-partwise）的文件后再打开',
  },
  { name: 'a compressed .mxl read as text', xml: fixture('w3c-chord-symbols.mxl'), shown: EMPTY },
  { name: 'a text that is no MusicXML', xml: '这不是乐谱，只是一段说明文字。'.repeat(8), shown: EMPTY },
]

describe('real and large scores in the score viewer', () => {
  let app
  before(async () => {
    app = await launchApp()
    await closeGuide(app.session)
    await watchViolations(app.session)
  })
  after(async () => {
    await app?.close()
  })

  const session = () => app.session
  // Every system carries all its staves (a condensed score: each at least one, the score's first system all).
  const assertFits = async (what, perSystem, { condensed = false, first = false } = {}) => {
    const fit = await staffFit(session())
    const shown = JSON.stringify(fit)
    const full = (n, i) => (condensed && !(first && i === 0) ? n >= 1 && n <= perSystem : n === perSystem)
    assert.ok(fit.systems > 0 && fit.perSystem.every(full), `${what}: the staves of the page's systems (${shown})`)
    assert.equal(fit.outside, 0, `${what}: every staff of every system inside the page (${shown})`)
    return fit
  }
  const clickTimes = (label, times) =>
    session().execute(
      `const [label, times] = arguments;
       const button = [...document.querySelectorAll('.toolbar-btn')].find((b) => b.textContent === label);
       for (let i = 0; i < times; i++) button.click();`,
      [label, times],
    )

  for (const score of scores) {
    test(`${score.name}: every staff of every page lies inside its page`, async () => {
      await showResult(session(), score.xml)
      for (let page = 1; page <= score.pages; page++) {
        if (page > 1) await clickButton(session(), '›')
        await waitForPage(session(), `${page} / ${score.pages}`, { zoom: '50%' })
        await assertFits(`page ${page}`, score.perSystem, { condensed: score.condensed, first: page === 1 })
      }
    })
  }

  test('the music text font of tempo marks and chord symbols loads, with no policy violation', async () => {
    for (const [score, shot] of [[scores[0], 'score-orchestra-tempo'], [scores.at(-1), 'score-tempo-chords']]) {
      await showResult(session(), score.xml)
      await waitForPage(session(), `1 / ${score.pages}`, { what: score.name })
      const fonts = await session().executeAsync(`
        const done = arguments[0];
        document.fonts.ready.then(() => done([...document.fonts].map((f) => f.family.replace(/["']/g, '') + ' ' + f.status)));`)
      assert.ok(fonts.includes('Leipzig loaded'), `${score.name}: fonts ${fonts}`)
      saveScreenshot(app.display, shot)
    }
    assert.deepEqual(await session().execute('return window.__violations'), [])
  })

  test('a 22-part orchestral score: the script thread stays free while a page is laid out; fast steps end on the last', async () => {
    await showResult(session(), orchestra)
    await waitForPage(session(), '1 / 6', { what: 'the first page of the orchestral score' })
    await assertFits('page 1', 23)
    saveScreenshot(app.display, 'score-orchestra-page1')

    // A timer started by the click that starts the layout; the page's markup changing ends the count.
    await session().execute(`
      const layout = (window.__layout = { ticks: 0, whenShown: null, busy: false });
      const next = [...document.querySelectorAll('.toolbar-btn')].find((b) => b.textContent === '›');
      let timer;
      next.addEventListener('click', () => (timer = setInterval(() => layout.ticks++, 10)), { capture: true, once: true });
      new MutationObserver(() => (layout.busy ||= !!document.querySelector('.viewer-busy')))
        .observe(document.querySelector('.svg-area'), { childList: true });
      new MutationObserver(() => {
        if (layout.whenShown === null) layout.whenShown = layout.ticks;
        clearInterval(timer);
      }).observe(document.querySelector('.svg-container'), { childList: true });`)
    await clickButton(session(), '›')
    await waitForPage(session(), '2 / 6')
    const layout = await session().execute('return window.__layout')
    assert.ok(layout.whenShown >= 3, `the timer fired ${layout.whenShown} times before the page was shown`)
    assert.equal(layout.busy, true, 'the viewer showed its busy mark')
    await assertFits('page 2', 23)

    await clickTimes('›', 3)
    const fifth = await waitForPage(session(), '5 / 6')
    assert.equal((await assertFits('page 5', 23)).firstNumber, '65', 'the page shown is the fifth')

    for (const [label, times, zoom] of [['−', 2, '30%'], ['+', 7, '100%']]) {
      await clickTimes(label, times)
      await waitForPage(session(), '5 / 6', { zoom })
      await assertFits(`page 5 at ${zoom}`, 23)
    }
    assert.notEqual(fifth.width, (await session().execute(`return document.querySelector('.svg-container > svg').getAttribute('width')`)))
    assert.deepEqual(await session().execute('return window.__violations'), [])
  })

  test('what the viewer cannot show says so in its own area', async () => {
    for (const { name, xml, shown } of refused) {
      await showResult(session(), xml)
      const text = await waitFor(
        () => session().execute(`return document.querySelector('.score-viewer .viewer-error')?.textContent`),
        { timeoutMs: 60000, what: `the message for ${name}` },
      )
      assert.equal(text, shown, name)
      assert.equal(await session().execute(`return !!document.querySelector('.viewer-toolbar')`), false)
    }
    await showResult(session(), scores[4].xml)
    await waitForPage(session(), '1 / 1', { what: 'a good score after the errors' })
  })
})
