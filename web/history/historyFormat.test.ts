import { afterEach, describe, expect, test } from 'vitest'
import { formatDate, groupRecords, recordStats } from './historyFormat'
import type { HistoryRecord } from './historyStore'

const zone = process.env.TZ
afterEach(() => {
  process.env.TZ = zone
})

const at = (createdAt: number, id = String(createdAt)): HistoryRecord =>
  ({ id, createdAt, imagePath: '', thumbnailPath: '', status: 'success' })
const labelsOf = (records: HistoryRecord[], now: Date) =>
  Object.fromEntries(groupRecords(records, now).flatMap((g) => g.records.map((r) => [r.id, g.label])))

describe('groups by local midnights', () => {
  test.each([
    // zone, now, the midnights that bound today, yesterday and seven days back
    ['Asia/Shanghai', '2026-03-10T15:30:00', '2026-03-10T00:00:00', '2026-03-09T00:00:00', '2026-03-03T00:00:00'],
    // Clocks go forward on 29 March: that day has 23 hours and still counts as one day.
    ['Europe/Berlin', '2026-03-30T08:00:00', '2026-03-30T00:00:00', '2026-03-29T00:00:00', '2026-03-23T00:00:00'],
    ['Europe/Berlin', '2026-04-02T00:00:00', '2026-04-02T00:00:00', '2026-04-01T00:00:00', '2026-03-26T00:00:00'],
    // Clocks go back on 1 November: a 25-hour day.
    ['America/New_York', '2026-11-02T23:59:59', '2026-11-02T00:00:00', '2026-11-01T00:00:00', '2026-10-26T00:00:00'],
  ])('in %s at %s', (tz, now, today, yesterday, week) => {
    process.env.TZ = tz
    const t = (local: string) => new Date(local).getTime()
    const records = [
      at(t(now) + 86_400_000, 'future'),
      at(t(today), 'today'),
      at(t(today) - 1, 'yesterday'),
      at(t(yesterday), 'yesterday-start'),
      at(t(yesterday) - 1, 'week'),
      at(t(week), 'week-start'),
      at(t(week) - 1, 'earlier'),
      at(0, 'epoch'),
    ]
    expect(labelsOf(records, new Date(now))).toEqual({
      future: '今天', today: '今天', yesterday: '昨天', 'yesterday-start': '昨天', week: '最近 7 天',
      'week-start': '最近 7 天', earlier: '更早', epoch: '更早',
    })
  })

  test('groups keep store order, come in their fixed order, and empty ones are left out', () => {
    const now = new Date(2026, 5, 15, 12)
    const records = [at(now.getTime() - 30 * 86_400_000, 'old1'), at(now.getTime(), 'new'), at(1, 'old2')]
    expect(groupRecords(records, now).map((g) => [g.label, g.records.map((r) => r.id)])).toEqual([
      ['今天', ['new']],
      ['更早', ['old1', 'old2']],
    ])
    expect(groupRecords([], now)).toEqual([])
  })
})

test.each([
  ['Asia/Shanghai', '2026-03-05T09:05:00', '03-05 09:05'],
  ['Asia/Shanghai', '2026-12-31T23:59:59.999', '12-31 23:59'],
  ['UTC', '2026-03-07T21:05:00', '03-07 21:05'],
])('in %s, %s shows as %s', (tz, local, shown) => {
  process.env.TZ = tz
  expect(formatDate(new Date(local).getTime())).toBe(shown)
})

test.each([undefined, Number.NaN, Infinity, 8.64e15 + 1])('a date of %s shows as nothing', (createdAt) => {
  expect(formatDate(createdAt)).toBe('')
})

test('a record without a date is among the oldest', () => {
  const now = new Date('2026-03-07T12:00:00')
  expect(groupRecords([{ ...at(0), createdAt: undefined }], now).map((g) => g.label)).toEqual(['更早'])
})

test.each([
  [{ systemCount: 4, measureCount: 32, duration: 12.34 }, ['4 行', '32 小节', '12.3s']],
  [{ systemCount: 0, measureCount: 0, duration: 0 }, []],
  [{}, []],
  [{ measureCount: 8, duration: 0.96 }, ['8 小节', '1.0s']],
])('the stats of %j are %j', (fields, stats) => {
  expect(recordStats({ ...at(0), ...fields })).toEqual(stats)
})
