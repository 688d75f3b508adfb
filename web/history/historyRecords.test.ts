import { describe, expect, test } from 'vitest'
import { readRecord, recoverLeading } from './historyRecords'

describe('the leading records of a damaged file', () => {
  test.each([
    ['cut inside the third record', '[{"id":"a"},{"id":"b"},{"id":"c","ti', [{ id: 'a' }, { id: 'b' }]],
    ['cut right after a comma', '[\n  {"id": "a"},\n', [{ id: 'a' }]],
    ['cut inside the first record', '[\n  {\n    "id": "a', []],
    ['braces and brackets inside texts', '[{"t":"}]{[,"},{"t":"say \\"]\\""},{', [{ t: '}]{[,' }, { t: 'say "]"' }]],
    ['nested values', '[{"a":[1,{"b":2}]},{"c":', [{ a: [1, { b: 2 }] }]],
    ['damage in the middle', '[{"id":"a"},{"id":x},{"id":"c"}]', [{ id: 'a' }]],
    ['elements that are no records', '[null,7,"x",{"id":"a"},{"i', [null, 7, 'x', { id: 'a' }]],
    ['a trailing comma', '[{"id":"a"},]', [{ id: 'a' }]],
    ['no array at all', '{"id":"a"', null],
    ['nothing', '   ', null],
  ])('%s', (_, text, expected) => {
    expect(recoverLeading(text)).toEqual(expected)
  })
})

describe('an element as a record', () => {
  test.each([
    ['null', null, null],
    ['a number', 42, null],
    ['a text', 'record', null],
    ['a list', [{ id: 'a' }], null],
  ])('%s is no record', (_, value, expected) => {
    expect(readRecord(value)).toBe(expected)
  })

  test.each([
    ['a good record keeps its fields',
      { id: 'a', createdAt: 1700000000000, imagePath: '/p.png', thumbnailPath: '/t.png', status: 'success', title: '夜曲', systemCount: 4, duration: 1.5 },
      { id: 'a', createdAt: 1700000000000, imagePath: '/p.png', thumbnailPath: '/t.png', status: 'success', title: '夜曲', systemCount: 4, duration: 1.5 }],
    ['a date that is a text, and numbers that are texts or not finite, count as absent',
      { id: 'a', createdAt: '2026-03-05', status: 'success', systemCount: '4', measureCount: null, duration: 'NaN' },
      { id: 'a', imagePath: '', thumbnailPath: '', status: 'success' }],
    ['texts of the wrong type count as absent',
      { id: 5, imagePath: 3, thumbnailPath: { path: '/t.png' }, musicXmlPath: true, title: 12, composer: [], errorMessage: 404, status: 'failed' },
      { id: '', imagePath: '', thumbnailPath: '', status: 'failed' }],
    ['a status other than success is a failed run',
      { id: 'a', status: 'done' },
      { id: 'a', imagePath: '', thumbnailPath: '', status: 'failed' }],
  ])('%s', (_, value, expected) => {
    expect(readRecord(value)).toEqual(expected)
  })
})
