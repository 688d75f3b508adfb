// ctest-lock: account_service
// Small visible faults: the previous-result banner's subtitle is legible (4.5:1) in both themes, and a
// new score page starts at its top.
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { waitFor } from './lib/harness.mjs'
import { inPage } from './lib/page_modules.mjs'
import { startSignedIn } from './lib/signed_in.mjs'
import { saveScreenshot } from './lib/screenshots.mjs'
import { makeScore } from '../fixtures/scores/makeScore.mjs'

const score = makeScore({ pages: 3, title: '小夜曲' })

/** WCAG contrast of two computed colours "rgb(r, g, b)". */
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl
  }
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

const darkSettings = (home) => {
  mkdirSync(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true })
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n')
}

for (const theme of ['light', 'dark']) {
  describe(`the ${theme} theme`, () => {
    test('the banner of a held result is legible, and paging the score goes back to the page top', async () => {
      const it = await startSignedIn({ before: theme === 'dark' ? darkSettings : undefined })
      try {
        await inPage(it.app.session, `async (load, xml) => {
          const store = (await load('recognition/recognitionStore')).useRecognitionStore();
          store.addPages([1, 2].map((n) => ({ id: 'p' + n, originalPath: '', imagePath: '/p' + n + '.png', thumbnail: 'data:,', preview: '' })));
          store.setResult({ xml_content: xml, num_pages: 2, title: '小夜曲', composer: '', num_systems: 9, num_measures: 36, elapsed_sec: 1 });
        }`, score)
        await waitFor(() => it.exists('.previous-result-banner'), { what: 'the banner' })
        const look = await it.js(`return {
          dark: matchMedia('(prefers-color-scheme: dark)').matches,
          text: getComputedStyle(document.querySelector('.banner-subtitle')).color,
          ground: getComputedStyle(document.querySelector('.previous-result-banner')).backgroundColor }`)
        assert.equal(look.dark, theme === 'dark')
        assert.ok(contrast(look.text, look.ground) >= 4.5, `${look.text} on ${look.ground}: ${contrast(look.text, look.ground).toFixed(2)}:1`)
        saveScreenshot(it.display.display, `banner-${theme}`)
        if (theme === 'dark') return

        await it.clickText('.previous-result-banner button', '查看结果')
        await waitFor(() => it.exists('.result-view .svg-container > svg'), { timeoutMs: 30000, what: 'the score' })
        const scrolled = await it.js(`const box = document.querySelector('.svg-container');
          box.scrollTop = 400; return box.scrollTop`)
        assert.ok(scrolled > 0, 'the page is taller than the viewer')
        await it.clickText('.viewer-toolbar .toolbar-btn', '›')
        await waitFor(async () => (await it.textOf('.page-info')) === '2 / 3', { what: 'the second page' })
        await waitFor(async () => (await it.js(`return document.querySelector('.svg-container').scrollTop`)) === 0, { what: 'the page top' })
      } finally {
        await it.close()
      }
    })
  })
}
