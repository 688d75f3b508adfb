// How the history view sorts and labels records: groups by local midnights, dates, stats.
import type { HistoryRecord } from './historyStore'

export interface RecordGroup {
  label: string
  records: HistoryRecord[]
}

/** Local midnight of `now` moved back by `days` calendar days (a daylight-saving day is still one day). */
function midnight(now: Date, days: number): number {
  const day = new Date(now)
  day.setHours(0, 0, 0, 0)
  day.setDate(day.getDate() - days)
  return day.getTime()
}

/** The records in the groups 今天, 昨天, 最近 7 天 and 更早, each in store order; empty groups left out. */
export function groupRecords(records: HistoryRecord[], now: Date = new Date()): RecordGroup[] {
  const bounds: [string, number][] = [
    ['今天', midnight(now, 0)],
    ['昨天', midnight(now, 1)],
    ['最近 7 天', midnight(now, 7)],
    ['更早', -Infinity],
  ]
  const groups = bounds.map(([label]) => ({ label, records: [] as HistoryRecord[] }))
  for (const record of records) {
    // A record without a usable date counts as the oldest.
    const at = record.createdAt ?? -Infinity
    const index = bounds.findIndex(([, from]) => at >= from)
    groups[index === -1 ? bounds.length - 1 : index].records.push(record)
  }
  return groups.filter((g) => g.records.length > 0)
}

const two = (n: number) => String(n).padStart(2, '0')

/** MM-DD HH:mm in local time; nothing for a date that is no number. */
export function formatDate(createdAt: number | undefined): string {
  if (typeof createdAt !== 'number' || !Number.isFinite(createdAt)) return ''
  const d = new Date(createdAt)
  if (Number.isNaN(d.getTime())) return ''
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

/** The stats of a successful record; a missing or zero value is left out. */
export function recordStats(record: HistoryRecord): string[] {
  const stats: string[] = []
  if (record.systemCount) stats.push(`${record.systemCount} 行`)
  if (record.measureCount) stats.push(`${record.measureCount} 小节`)
  if (record.duration) stats.push(`${record.duration.toFixed(1)}s`)
  return stats
}

export const titleOf = (record: HistoryRecord) => record.title || '未命名乐曲'
export const composerOf = (record: HistoryRecord) => record.composer || '未知作曲家'
export const exportName = (record: HistoryRecord) => (record.title ? `${record.title}.musicxml` : '乐谱.musicxml')
