// The run's history writers against an in-memory file system and history.
import { describe, expect, test, vi } from 'vitest'
import type { HistoryRecord } from '../history/historyStore'
import type { RecognitionPage, RecognitionResult } from './recognitionStore'
import { saveFailedHistory, saveToHistory, type RunHistoryDeps } from './runHistory'

const PNG = 'iVBORw0KGgo='
const bytesOf = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))

function fakes(failAt?: string) {
  const files = new Map<string, string | Uint8Array>()
  const dirs = new Set<string>()
  const history: HistoryRecord[] = []
  let uuid = 0
  let clock = 10_000
  const step = (what: string) => {
    if (what === failAt) throw `写入被拒绝: ${what}`
  }
  const deps: RunHistoryDeps = {
    files: {
      appDataDir: async () => '/data',
      join: async (...parts) => parts.join('/'),
      exists: async (p) => dirs.has(p),
      mkdir: async (p) => void dirs.add(p),
      readTextFile: async (p) => {
        throw `the writers read nothing: ${p}`
      },
      writeTextFile: async (p, text) => (step('text'), void files.set(p, text)),
      writeFile: async (p, bytes) => (step('bytes'), void files.set(p, bytes)),
    },
    addHistoryRecord: async (r) => (step('record'), void history.unshift(r)),
    uuid: () => `uuid-${++uuid}`,
    now: () => (clock += 250),
  }
  return { deps, files, dirs, history }
}

const page = (n: number, thumbnail: string): RecognitionPage => ({
  id: `p${n}`, originalPath: `/in/${n}.pdf`, imagePath: `/prep/${n}.png`, thumbnail, preview: thumbnail,
})
const full: RecognitionResult = {
  xml_content: '<score-partwise/>', num_pages: 3, title: '小星星', composer: '佚名', num_systems: 4, num_measures: 16, elapsed_sec: 2.5,
}
const t0 = 10_000 - 1500

describe('a successful run', () => {
  test.each([
    ['one page with a data: thumbnail', [page(1, `data:image/png;base64,${PNG}`)], full],
    ['three pages, one thumbnail not a data: URL', [page(1, `data:image/jpeg;base64,${PNG}`), page(2, 'asset://localhost/t2.png'), page(3, `data:image/png;base64,${PNG}`)], full],
    ['fields the engine left out', [page(1, 'https://example.test/t.png')], { xml_content: '<s/>', num_pages: 1, num_measures: 3 } as RecognitionResult],
  ])('%s', async (_name, pages, result) => {
    const { deps, files, dirs, history } = fakes()
    await saveToHistory(deps, pages, result, t0)
    expect(dirs).toEqual(new Set(['/data/history']))
    expect(files.get('/data/history/uuid-1.musicxml')).toBe(result.xml_content)
    // Each record goes first: the run's first page ends up last.
    const records = [...history].reverse()
    expect(records).toHaveLength(pages.length)
    records.forEach((record, i) => {
      const id = `uuid-${i + 1}`
      const thumb = pages[i].thumbnail.startsWith('data:') ? `/data/history/${id}_thumb.png` : pages[i].thumbnail
      const expected: Record<string, unknown> = { id, createdAt: record.createdAt, imagePath: pages[i].imagePath, thumbnailPath: thumb }
      if (i === 0) expected.musicXmlPath = '/data/history/uuid-1.musicxml'
      expected.status = 'success'
      for (const [key, field] of [['title', 'title'], ['composer', 'composer'], ['systemCount', 'num_systems'], ['measureCount', 'num_measures']] as const) {
        if (result[field] !== undefined) expected[key] = result[field]
      }
      if (i === 0) expected.duration = 1.75
      expect(Object.keys(record)).toEqual(Object.keys(expected))
      expect(record).toEqual(expected)
      if (thumb.startsWith('/data')) expect(files.get(thumb)).toEqual(bytesOf(PNG))
    })
    expect(files.size).toBe(1 + pages.filter((p) => p.thumbnail.startsWith('data:')).length)
  })
})

describe('a failed run', () => {
  test.each([
    ['one page', [page(1, `data:image/png;base64,${PNG}`)]],
    ['three pages', [page(1, `data:image/png;base64,${PNG}`), page(2, 'asset://localhost/t2.png'), page(3, `data:,${PNG}`)]],
  ])('%s: a failed record per page, no MusicXML', async (_name, pages) => {
    const { deps, files, history } = fakes()
    await saveFailedHistory(deps, pages, t0, '命令 recognize 超时 (30000ms)')
    const records = [...history].reverse()
    expect(records.map((r) => Object.keys(r))).toEqual(pages.map(() => ['id', 'createdAt', 'imagePath', 'thumbnailPath', 'status', 'errorMessage', 'duration']))
    for (const record of records) {
      expect(record).toMatchObject({ status: 'failed', errorMessage: '命令 recognize 超时 (30000ms)', duration: 1.75 })
    }
    expect([...files.keys()].some((p) => p.endsWith('.musicxml'))).toBe(false)
    expect(files.size).toBe(pages.filter((p) => p.thumbnail.startsWith('data:')).length)
  })
})

test.each([
  ['text', 'saveToHistory', 0, 0],
  ['record', 'saveToHistory', 1, 1],
  ['bytes', 'saveFailedHistory', 0, 0],
  ['record', 'saveFailedHistory', 0, 1],
])('a refused %s write in %s is logged and stops the writer', async (failAt, writer, written, thumbs) => {
  const { deps, files, history } = fakes(failAt)
  const error = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  const pages = [page(1, `data:,${PNG}`), page(2, `data:,${PNG}`)]
  if (writer === 'saveToHistory') await saveToHistory(deps, pages, full, t0)
  else await saveFailedHistory(deps, pages, t0, 'x')
  expect(history).toHaveLength(0)
  expect(files.size).toBe(written + thumbs)
  expect(error).toHaveBeenCalledWith(
    writer === 'saveToHistory' ? '[ResultView] Failed to save history:' : 'Failed to save failed history:',
    `写入被拒绝: ${failAt}`,
  )
  vi.restoreAllMocks()
})
