// The history of recognition runs: one JSON file under the application data directory, read afresh
// by every operation. Changes (add, delete) run one at a time in call order; reads never wait.
import { platformHistoryFiles, type HistoryFiles } from './historyFiles'
import { isObject, readRecords, recoverLeading } from './historyRecords'

export interface HistoryRecord {
  id: string
  /** Absent only when the file held no usable date. */
  createdAt?: number
  imagePath: string
  thumbnailPath: string
  musicXmlPath?: string
  status: 'success' | 'failed'
  title?: string
  composer?: string
  systemCount?: number
  measureCount?: number
  duration?: number
  errorMessage?: string
}

const successKeys = ['id', 'createdAt', 'imagePath', 'thumbnailPath', 'musicXmlPath', 'status', 'title', 'composer',
  'systemCount', 'measureCount', 'duration'] as const
const failedKeys = ['id', 'createdAt', 'imagePath', 'thumbnailPath', 'status', 'errorMessage', 'duration'] as const

/** The record with its keys in the stored order and absent ones left out. */
function inStoredOrder(record: HistoryRecord): HistoryRecord {
  const source = record as unknown as Record<string, unknown>
  const order: readonly string[] = record.status === 'failed' ? failedKeys : successKeys
  const out: Record<string, unknown> = {}
  for (const key of [...order, ...Object.keys(source)]) {
    if (!(key in out) && source[key] !== undefined) out[key] = source[key]
  }
  return out as unknown as HistoryRecord
}

const errorText = (error: unknown) => String(error)

/** What was wrong with the history file, for the history view to say. */
export type HistoryFileProblem =
  | { kind: 'set-aside'; path: string; recovered: number }
  | { kind: 'unparsable'; recovered: number }
  | { kind: 'unreadable'; error: string }

export function createHistoryStore(files: HistoryFiles = platformHistoryFiles) {
  let location: Promise<{ dir: string; file: string }> | null = null
  let changes: Promise<unknown> = Promise.resolve()
  // What the last read found wrong, and the copy that a change of this run set aside.
  let readProblem: HistoryFileProblem | null = null
  let setAside: HistoryFileProblem | null = null

  // Worked out once; a failure caches nothing, so the next call tries again.
  function resolveLocation() {
    location ??= (async () => {
      const dir = await files.join(await files.appDataDir(), 'db')
      if (!(await files.exists(dir))) await files.mkdir(dir, { recursive: true })
      return { dir, file: await files.join(dir, 'history.json') }
    })().catch((error) => {
      location = null
      throw error
    })
    return location
  }
  const resolveHistoryFile = async () => (await resolveLocation()).file

  // Every usable record, whatever else the file holds; a file cut short gives its complete leading records.
  async function loadHistory(): Promise<HistoryRecord[]> {
    readProblem = null
    let text: string
    try {
      const file = await resolveHistoryFile()
      if (!(await files.exists(file))) return []
      text = await files.readTextFile(file)
    } catch (error) {
      console.error('[history] Failed to load history:', error)
      readProblem = { kind: 'unreadable', error: errorText(error) }
      return []
    }
    try {
      const value: unknown = JSON.parse(text)
      return Array.isArray(value) ? readRecords(value) : []
    } catch (error) {
      console.error('[history] Failed to load history:', error)
      const recovered = readRecords(recoverLeading(text) ?? [])
      if (text.trim() !== '') readProblem = { kind: 'unparsable', recovered: recovered.length }
      return recovered
    }
  }

  // A change must never overwrite records it could not read: a file that cannot be read refuses the
  // change; a file whose text is no JSON array is first copied aside in full, and the change goes on
  // from the records that can be recovered from it.
  async function loadForChange(): Promise<HistoryRecord[]> {
    let dir: string, file: string
    try {
      ;({ dir, file } = await resolveLocation())
      if (!(await files.exists(file))) return []
    } catch (error) {
      // Nothing can be saved where nothing could be found: the save's failure is reported as well.
      console.error('[history] Failed to load history:', error)
      await reportSaveFailure(error)
      throw error
    }
    let text: string
    try {
      text = await files.readTextFile(file)
    } catch (error) {
      console.error('[history] Failed to load history:', error)
      throw `历史记录文件无法读取，未做更改：${errorText(error)}`
    }
    let value: unknown
    try {
      value = JSON.parse(text)
    } catch (error) {
      console.error('[history] Failed to load history:', error)
    }
    if (Array.isArray(value)) return value
    if (text.trim() === '') return []
    const stamp = new Date().toISOString().replace(/:/g, '-')
    const aside = await files.join(dir, `history.unreadable-${stamp}.json`)
    try {
      await files.writeTextFile(aside, text)
    } catch (error) {
      throw `历史记录文件无法解析，且无法另存副本，未做更改：${errorText(error)}`
    }
    console.warn('[history] Unreadable history file set aside:', aside)
    const recovered = recoverLeading(text) ?? []
    setAside = { kind: 'set-aside', path: aside, recovered: readRecords(recovered).length }
    return recovered as HistoryRecord[]
  }

  async function saveHistory(records: HistoryRecord[]): Promise<void> {
    try {
      const file = await resolveHistoryFile()
      console.log('[history] Saving to file:', file)
      await files.writeTextFile(file, JSON.stringify(records, null, 2))
      console.log('[history] File written successfully')
    } catch (error) {
      await reportSaveFailure(error)
      throw error
    }
  }

  async function reportSaveFailure(error: unknown): Promise<void> {
    console.error('[history] Failed to save history:', error)
    try {
      const log = await files.join(await files.appDataDir(), 'history', 'error.log')
      await files.writeTextFile(log, `${new Date().toISOString()} - ${errorText(error)}\n`)
    } catch {
      // the log is best effort; the caller gets the save's own error
    }
  }

  /** Runs one load-change-save after every change asked before it; a failure does not stop the next. */
  function change(apply: (records: HistoryRecord[]) => HistoryRecord[]): Promise<void> {
    const run = changes.then(async () => saveHistory(apply(await loadForChange())))
    changes = run.catch(() => undefined)
    return run
  }

  async function addHistoryRecord(record: HistoryRecord): Promise<void> {
    console.log('[history] Saving recognition record:', record.id)
    try {
      await change((records) => [inStoredOrder(record), ...records])
      console.log('[history] Record saved successfully:', record.id)
    } catch (error) {
      console.error('[history] Failed to save recognition record:', error)
      throw error
    }
  }

  async function listHistory(limit = 100): Promise<HistoryRecord[]> {
    return (await loadHistory()).slice(0, limit)
  }

  // Elements that are no records stay in the file as they are.
  const hasId = (r: unknown, ids: Set<string>) => isObject(r) && typeof r.id === 'string' && ids.has(r.id)

  function deleteHistoryRecord(id: string): Promise<void> {
    const drop = new Set([id])
    return change((records) => records.filter((r) => !hasId(r, drop)))
  }

  async function deleteHistoryRecords(ids: string[]): Promise<void> {
    if (ids.length === 0) return
    const drop = new Set(ids)
    return change((records) => records.filter((r) => !hasId(r, drop)))
  }

  /** What the latest read found wrong with the file, else the copy a change of this run set aside. */
  function historyFileProblem(): HistoryFileProblem | null {
    return readProblem ?? setAside
  }

  return { addHistoryRecord, listHistory, deleteHistoryRecord, deleteHistoryRecords, historyFileProblem }
}

const store = createHistoryStore()

export const { addHistoryRecord, listHistory, deleteHistoryRecord, deleteHistoryRecords, historyFileProblem } = store

// The views read and write their files through this module.
export { readTextFile, writeTextFile } from '../platform/fs'
