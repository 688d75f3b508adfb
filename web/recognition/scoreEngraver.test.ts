// What the toolkit is given and what it answers for texts it cannot show as they are.
import { beforeAll, describe, expect, test } from 'vitest'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { TIMEWISE_MESSAGE, answer, engrave, isTimewise, startToolkit } from './scoreEngraver'

// vitest runs in web/
const fixture = (name: string) => readFileSync(join(process.cwd(), '../tests/fixtures/scores', name), 'utf8')
const options = { scale: 50, pageWidth: 2100, pageHeight: 2970, adjustPageHeight: true, breaks: 'encoded' } as const

beforeAll(() => startToolkit(), 30000)

describe('texts', () => {
  test('a byte-order mark is dropped: the text engraves as without it', () => {
    const text = fixture('w3c-chord-symbols-bom.musicxml')
    expect(text.charCodeAt(0)).toBe(0xfeff)
    const page = engrave(text, 1, options)
    expect(page.pageCount).toBe(1)
    expect(page.svg.length).toBeGreaterThan(10000)
  })

  test.each([
    ['the fixture', fixture('w3c-chord-symbols-timewise.musicxml'), true],
    ['after a declaration, a doctype and a comment', '<?xml version="1.0"?>\n<!DOCTYPE score-timewise PUBLIC "x" "y">\n<!-- c -->\n<score-timewise>', true],
    ['a partwise score naming timewise in a comment', '<!-- from <score-timewise> --><score-partwise/>', false],
  ])('timewise: %s', (_, text, timewise) => {
    expect(isTimewise(text)).toBe(timewise)
  })

  test('a timewise score is refused with its message, as a reply the page shows', async () => {
    const reply = await answer({ id: 7, kind: 'render', musicXml: fixture('w3c-chord-symbols-timewise.musicxml'), page: 1, options })
    expect(reply).toEqual({ id: 7, ok: false, error: TIMEWISE_MESSAGE })
  })

  test('a text that is not MusicXML gives no pages and no markup', () => {
    expect(engrave('这不是乐谱，只是一段文字。'.repeat(10), 1, options)).toEqual({ svg: '', pageCount: 0 })
  })
})
