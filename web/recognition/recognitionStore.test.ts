import { beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useRecognitionStore, type RecognitionPage } from './recognitionStore'

const page = (id: string): RecognitionPage => ({ id, originalPath: `/in/${id}.png`, imagePath: `/tmp/${id}.png`, thumbnail: `data:,${id}`, preview: '' })
const ids = (pages: RecognitionPage[]) => pages.map((p) => p.id).join(' ')

beforeEach(() => setActivePinia(createPinia()))

describe('reorderPages in A B C D', () => {
  test.each([
    [0, 2, 'B C A D'],
    [3, 1, 'A D B C'],
    [0, 3, 'B C D A'],
    [2, 2, 'A B C D'],
    [4, 0, 'A B C D'],
    [-1, 0, 'A B C D'],
    [1, 9, 'A C D B'],
  ])('%i → %i gives %s', (from, to, order) => {
    const store = useRecognitionStore()
    store.addPages(['A', 'B', 'C', 'D'].map(page))
    store.reorderPages(from, to)
    expect(ids(store.pages)).toBe(order)
  })
})

test('pages are appended as given, removed by id, and cleared with the result and the running flag', () => {
  const store = useRecognitionStore()
  store.addPages([page('A'), page('B')])
  store.addPages([page('A')])
  expect(ids(store.pages)).toBe('A B A')
  store.removePage('A')
  expect(ids(store.pages)).toBe('B')
  store.setResult({ xml_content: '<x/>', num_pages: 1, title: '', composer: '', num_systems: 1, num_measures: 1, elapsed_sec: 1 })
  store.recognizing = true
  store.clearAll()
  expect([store.pages, store.result, store.recognizing]).toEqual([[], null, false])
})
