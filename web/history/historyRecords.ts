// Reading what a history file holds, whatever it holds: the records of a damaged file that can still be
// used, and each element as a record whose fields have the types the views expect.
import type { HistoryRecord } from './historyStore'

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * The complete leading elements of a JSON array whose text does not parse (cut short by a crash, or
 * damaged further on); null when the text does not begin as an array.
 */
export function recoverLeading(text: string): unknown[] | null {
  let i = text.search(/\S/)
  if (i < 0 || text[i] !== '[') return null
  const elements: unknown[] = []
  i += 1
  for (;;) {
    const start = i
    let depth = 0
    let inString = false
    for (; i < text.length; i++) {
      const c = text[i]
      if (inString) {
        if (c === '\\') i++
        else if (c === '"') inString = false
      } else if (c === '"') inString = true
      else if (c === '{' || c === '[') depth++
      else if (c === '}' || c === ']') {
        if (depth === 0) break
        depth--
      } else if (c === ',' && depth === 0) break
    }
    if (i >= text.length) return elements
    const piece = text.slice(start, i)
    if (piece.trim() === '' && text[i] === ']' && elements.length === 0) return elements
    try {
      elements.push(JSON.parse(piece))
    } catch {
      return elements
    }
    if (text[i] === ']') return elements
    i += 1
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined)
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)

/**
 * One element of the history file as the views may show it, or null when it is no record at all.
 * A field of the wrong type counts as absent; the element itself is left as it is.
 */
export function readRecord(value: unknown): HistoryRecord | null {
  if (!isObject(value)) return null
  const fields: Record<string, unknown> = {
    id: text(value.id) ?? '',
    createdAt: number(value.createdAt),
    imagePath: text(value.imagePath) ?? '',
    thumbnailPath: text(value.thumbnailPath) ?? '',
    musicXmlPath: text(value.musicXmlPath),
    status: value.status === 'success' ? 'success' : 'failed',
    title: text(value.title),
    composer: text(value.composer),
    systemCount: number(value.systemCount),
    measureCount: number(value.measureCount),
    duration: number(value.duration),
    errorMessage: text(value.errorMessage),
  }
  for (const key of Object.keys(fields)) if (fields[key] === undefined) delete fields[key]
  return fields as unknown as HistoryRecord
}

/** The records of a list as read from the file; elements that are no records are passed over. */
export function readRecords(values: unknown[]): HistoryRecord[] {
  return values.map(readRecord).filter((r): r is HistoryRecord => r !== null)
}
