import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { HistoryFiles } from './historyFiles'
import { createHistoryStore, type HistoryRecord } from './historyStore'

const APP = '/data/app'
const DB = `${APP}/db`
const FILE = `${DB}/history.json`

/** A file facility in memory: files, directories, a log of the calls, and faults to inject. */
function memoryFiles() {
  const files = new Map<string, string>()
  const dirs = new Set<string>(['/data', APP])
  const calls: string[] = []
  const faults: Partial<Record<keyof HistoryFiles, (path: string) => string | undefined>> = {}
  let writeGate: Promise<void> | null = null
  const check = (op: keyof HistoryFiles, p: string) => {
    calls.push(`${op} ${p}`)
    const fault = faults[op]?.(p)
    if (fault) throw fault
  }
  const api: HistoryFiles = {
    async appDataDir() {
      check('appDataDir', '')
      return APP
    },
    async join(...parts) {
      return parts.join('/').replace(/\/+/g, '/')
    },
    async exists(p) {
      check('exists', p)
      return files.has(p) || dirs.has(p)
    },
    async mkdir(p) {
      check('mkdir', p)
      dirs.add(p)
    },
    async readTextFile(p) {
      check('readTextFile', p)
      const text = files.get(p)
      if (text === undefined) throw `no such file: ${p}`
      return text
    },
    async writeTextFile(p, text) {
      if (writeGate) await writeGate
      check('writeTextFile', p)
      if (!dirs.has(p.slice(0, p.lastIndexOf('/')))) throw `no directory for ${p}`
      files.set(p, text)
    },
    async writeFile(p) {
      check('writeFile', p)
      throw `the store writes text only: ${p}`
    },
  }
  return {
    api, files, dirs, calls, faults,
    hold() {
      let release!: () => void
      writeGate = new Promise((r) => (release = r))
      return () => {
        writeGate = null
        release()
      }
    },
    stored: () => JSON.parse(files.get(FILE) ?? 'null') as HistoryRecord[],
  }
}

const record = (id: string, extra: Partial<HistoryRecord> = {}): HistoryRecord => ({
  id, createdAt: 1700000000000, imagePath: `/img/${id}.png`, thumbnailPath: `${APP}/history/${id}_thumb.png`,
  status: 'success', ...extra,
})
const ids = (list: { id: string }[]) => list.map((r) => r.id)

let mem: ReturnType<typeof memoryFiles>
let store: ReturnType<typeof createHistoryStore>
let errors: { mock: { calls: unknown[][] } }

beforeEach(() => {
  mem = memoryFiles()
  store = createHistoryStore(mem.api)
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('reading', () => {
  test('the first access creates the db directory and writes nothing', async () => {
    expect(await store.listHistory()).toEqual([])
    expect(mem.dirs.has(DB)).toBe(true)
    expect(mem.files.size).toBe(0)
    await store.listHistory()
    expect(mem.calls.filter((c) => c.startsWith('mkdir'))).toEqual([`mkdir ${DB}`])
  })

  test.each([
    ['an object', '{"a": 1}', [], false],
    ['a number', '42', [], false],
    ['a text', '"records"', [], false],
    ['an empty file', '', [], true],
    ['a cut-short array', '[{"id": "a"', [], true],
    ['an array of no records', '[1, "x", null, []]', [], false],
    ['records among a null and a number', '[null, {"id": "a", "status": "success"}, 7, {"id": "b", "status": "failed"}]', ['a', 'b'], false],
    ['a file cut short after two records', '[\n  {"id": "a", "status": "success"},\n  {"id": "b", "status": "success"},\n  {"id": "c", "tit', ['a', 'b'], true],
    ['a file damaged after one record', '[{"id": "a", "status": "success"}, {"id": oops}, {"id": "c"}]', ['a'], true],
  ])('a file holding %s loads as its usable records', async (_, text, expected, logged) => {
    mem.files.set(FILE, text)
    expect(ids(await store.listHistory())).toEqual(expected)
    expect(errors.mock.calls.some((c) => c[0] === '[history] Failed to load history:')).toBe(logged)
    expect(mem.files.get(FILE)).toBe(text)
    expect(mem.files.size).toBe(1)
  })

  test.each([
    ['a file that parses', JSON.stringify([record('a')]), null],
    ['a file cut short', '[{"id": "a", "status": "success"}, {"id"', { kind: 'unparsable', recovered: 1 }],
    ['an empty file', '', null],
  ])('reading %s reports %j', async (_, text, problem) => {
    mem.files.set(FILE, text)
    await store.listHistory()
    expect(store.historyFileProblem()).toEqual(problem)
  })

  test('a file that cannot be read is reported with the error', async () => {
    mem.files.set(FILE, '[]')
    mem.faults.readTextFile = () => 'permission denied'
    expect(await store.listHistory()).toEqual([])
    expect(store.historyFileProblem()).toEqual({ kind: 'unreadable', error: 'permission denied' })
  })

  test('a failing path service yields an empty list and caches nothing', async () => {
    mem.faults.appDataDir = () => 'no data directory'
    expect(await store.listHistory()).toEqual([])
    expect(errors).toHaveBeenCalledWith('[history] Failed to load history:', 'no data directory')
    delete mem.faults.appDataDir
    mem.files.set(FILE, JSON.stringify([record('a')]))
    expect(ids(await store.listHistory())).toEqual(['a'])
  })

  test.each([
    [150, undefined, 100],
    [30, 1000, 30],
    [1200, 1000, 1000],
  ])('of %i records, listHistory(%s) answers the newest %i', async (count, limit, expected) => {
    const all = Array.from({ length: count }, (_, i) => record(`r${i}`))
    mem.files.set(FILE, JSON.stringify(all))
    const listed = await store.listHistory(limit)
    expect(ids(listed)).toEqual(ids(all.slice(0, expected)))
  })
})

describe('the file format', () => {
  test('records are written newest first, keys in order, absent keys left out, no final line feed', async () => {
    // Keys given out of order, and an explicitly undefined one, as a careless writer might.
    await store.addHistoryRecord({
      status: 'failed', duration: 1.5, errorMessage: '引擎未就绪', thumbnailPath: 'data:,', imagePath: '/a "b"',
      createdAt: 1, id: 'f1', title: undefined,
    } as HistoryRecord)
    await store.addHistoryRecord(record('s1', {
      duration: 12.25, musicXmlPath: '/m.musicxml', title: '小星星', composer: 'Mozart\\W', systemCount: 4, measureCount: 0,
    }))
    expect(mem.files.get(FILE)).toBe(`[
  {
    "id": "s1",
    "createdAt": 1700000000000,
    "imagePath": "/img/s1.png",
    "thumbnailPath": "/data/app/history/s1_thumb.png",
    "musicXmlPath": "/m.musicxml",
    "status": "success",
    "title": "小星星",
    "composer": "Mozart\\\\W",
    "systemCount": 4,
    "measureCount": 0,
    "duration": 12.25
  },
  {
    "id": "f1",
    "createdAt": 1,
    "imagePath": "/a \\"b\\"",
    "thumbnailPath": "data:,",
    "status": "failed",
    "errorMessage": "引擎未就绪",
    "duration": 1.5
  }
]`)
  })

  test('deleting every record leaves an empty array', async () => {
    await store.addHistoryRecord(record('a'))
    await store.deleteHistoryRecord('a')
    expect(mem.files.get(FILE)).toBe('[]')
  })
})

describe('deleting', () => {
  test('an unknown id rewrites the same list', async () => {
    mem.files.set(FILE, JSON.stringify([record('a'), record('b')], null, 2))
    const before = mem.files.get(FILE)
    await store.deleteHistoryRecord('nope')
    expect(mem.calls).toContain(`writeTextFile ${FILE}`)
    expect(mem.files.get(FILE)).toBe(before)
  })

  test('an empty list of ids touches nothing at all', async () => {
    await store.deleteHistoryRecords([])
    expect(mem.calls).toEqual([])
    expect(mem.dirs.has(DB)).toBe(false)
  })

  test.each([
    ['deleteHistoryRecord', (s: typeof store) => s.deleteHistoryRecord('dup'), ['a', 'b']],
    ['deleteHistoryRecords', (s: typeof store) => s.deleteHistoryRecords(['dup', 'b', 'missing']), ['a']],
  ])('%s removes every record with a matching id', async (_, remove, left) => {
    mem.files.set(FILE, JSON.stringify([record('dup'), record('a'), record('dup'), record('b')]))
    await remove(store)
    expect(ids(mem.stored())).toEqual(left)
  })
})

describe('failed saves', () => {
  test('each failure replaces error.log with one line and reaches the caller', async () => {
    mem.dirs.add(`${APP}/history`)
    mem.faults.writeTextFile = (p) => (p === FILE ? 'disk full' : undefined)
    for (const id of ['a', 'b', 'c']) await expect(store.addHistoryRecord(record(id))).rejects.toBe('disk full')
    const log = mem.files.get(`${APP}/history/error.log`)!
    expect(log).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z - disk full\n$/)
    expect(errors).toHaveBeenCalledWith('[history] Failed to save history:', 'disk full')
    expect(errors).toHaveBeenCalledWith('[history] Failed to save recognition record:', 'disk full')
  })

  test('an error object is logged as its name and message; without a history directory there is no log', async () => {
    mem.faults.writeTextFile = (p) => (p === FILE ? 'denied' : undefined)
    await expect(store.deleteHistoryRecord('x')).rejects.toBe('denied')
    expect(mem.files.has(`${APP}/history/error.log`)).toBe(false)

    mem.dirs.add(`${APP}/history`)
    const failing = createHistoryStore({ ...mem.api, writeTextFile: async (p, t) => {
      if (p === FILE) throw new TypeError('bad text')
      return mem.api.writeTextFile(p, t)
    } })
    await expect(failing.deleteHistoryRecord('x')).rejects.toThrow('bad text')
    expect(mem.files.get(`${APP}/history/error.log`)).toMatch(/Z - TypeError: bad text\n$/)
  })
})

describe('one change at a time', () => {
  test('changes made without waiting all land, in call order; a failure does not stop the next', async () => {
    mem.files.set(FILE, JSON.stringify([record('old')]))
    // Every change is one save; the one that would store the record "lost" fails.
    const queued = createHistoryStore({ ...mem.api, writeTextFile: async (p, text) => {
      if (text.includes('"lost"')) throw 'once'
      return mem.api.writeTextFile(p, text)
    } })
    const outcomes = await Promise.allSettled([
      queued.addHistoryRecord(record('a')),
      queued.addHistoryRecord(record('b')),
      queued.deleteHistoryRecord('old'),
      queued.addHistoryRecord(record('lost')),
      queued.deleteHistoryRecords(['a']),
      queued.addHistoryRecord(record('c')),
    ])
    expect(outcomes.map((o) => o.status)).toEqual(['fulfilled', 'fulfilled', 'fulfilled', 'rejected', 'fulfilled', 'fulfilled'])
    expect(ids(mem.stored())).toEqual(['c', 'b'])
  })

  test('reads do not wait for a change in progress', async () => {
    mem.files.set(FILE, JSON.stringify([record('old')]))
    await store.listHistory()
    const release = mem.hold()
    const adding = store.addHistoryRecord(record('new'))
    expect(ids(await store.listHistory())).toEqual(['old'])
    release()
    await adding
    expect(ids(await store.listHistory())).toEqual(['new', 'old'])
  })
})

describe('nothing lost', () => {
  const asideName = /^\/data\/app\/db\/history\.unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.json$/

  test.each([
    ['text cut short by a crash', '[\n  {\n    "id": "kept",\n    "createdAt": 17'],
    ['JSON that is no array', '{"id": "kept"}'],
  ])('a file holding %s is set aside in full before a change goes ahead', async (_, text) => {
    mem.files.set(FILE, text)
    await store.addHistoryRecord(record('new'))
    const aside = [...mem.files.keys()].filter((p) => p !== FILE)
    expect(aside).toHaveLength(1)
    expect(aside[0]).toMatch(asideName)
    expect(mem.files.get(aside[0])).toBe(text)
    expect(ids(mem.stored())).toEqual(['new'])
    expect(store.historyFileProblem()).toEqual({ kind: 'set-aside', path: aside[0], recovered: 0 })
  })

  test('a change on a file cut short keeps its complete leading records, as they were, after the new one', async () => {
    const text = '[\n  {"id": "a", "createdAt": "yesterday"},\n  null,\n  {"id": "b"},\n  {"id": "c", "crea'
    mem.files.set(FILE, text)
    await store.addHistoryRecord(record('new'))
    expect(mem.stored()).toEqual([record('new'), { id: 'a', createdAt: 'yesterday' }, null, { id: 'b' }])
    const [aside] = [...mem.files.keys()].filter((p) => p !== FILE)
    expect(mem.files.get(aside)).toBe(text)
    expect(store.historyFileProblem()).toEqual({ kind: 'set-aside', path: aside, recovered: 2 })
    // The file parses again, and the notice of the copy stays for the run.
    expect(ids(await store.listHistory())).toEqual(['new', 'a', 'b'])
    expect(store.historyFileProblem()).toMatchObject({ kind: 'set-aside', path: aside })
  })

  test.each([
    ['one record', (s: typeof store) => s.deleteHistoryRecord('b')],
    ['several', (s: typeof store) => s.deleteHistoryRecords(['b', 'x'])],
  ])('deleting %s leaves the elements that are no records as they are', async (_, remove) => {
    mem.files.set(FILE, JSON.stringify([null, { id: 'b' }, 3, { id: 7 }, { id: 'c' }]))
    await remove(store)
    expect(mem.stored()).toEqual([null, 3, { id: 7 }, { id: 'c' }])
  })

  test('an empty file has nothing to set aside', async () => {
    mem.files.set(FILE, '')
    await store.addHistoryRecord(record('new'))
    expect(mem.files.size).toBe(1)
  })

  test.each([
    ['the file cannot be read', 'readTextFile' as const, /^历史记录文件无法读取，未做更改：permission denied$/],
    ['the copy cannot be written', 'writeTextFile' as const, /^历史记录文件无法解析，且无法另存副本，未做更改：permission denied$/],
  ])('when %s the change is refused and the file stays as it is', async (_, op, message) => {
    mem.files.set(FILE, '[{"id": "kept"')
    mem.faults[op] = () => 'permission denied'
    await expect(store.deleteHistoryRecords(['kept'])).rejects.toMatch(message)
    expect(mem.files.get(FILE)).toBe('[{"id": "kept"')
    expect(mem.files.size).toBe(1)
    delete mem.faults[op]
    // The queue goes on: a later change works once the file can be handled.
    await store.addHistoryRecord(record('next'))
    expect(ids(mem.stored())).toEqual(['next'])
  })

  test.each([
    ['the path service', 'appDataDir' as const, false],
    ['the existence test', 'exists' as const, true],
    ['the directory creation', 'mkdir' as const, true],
  ])('a change whose load fails in %s is refused and reported as a failed load and save', async (_, op, logFile) => {
    mem.dirs.add(`${APP}/history`)
    mem.faults[op] = () => 'io error'
    await expect(store.addHistoryRecord(record('new'))).rejects.toBe('io error')
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      '[history] Failed to load history:', '[history] Failed to save history:', '[history] Failed to save recognition record:',
    ])
    expect(errors.mock.calls.every((c) => c[1] === 'io error')).toBe(true)
    const log = mem.files.get(`${APP}/history/error.log`)
    if (logFile) expect(log).toMatch(/Z - io error\n$/)
    else expect(log).toBeUndefined()
    expect(mem.files.has(FILE)).toBe(false)
  })

  test('a change whose existence test fails is refused', async () => {
    mem.files.set(FILE, JSON.stringify([record('kept')]))
    await store.listHistory()
    mem.faults.exists = () => 'io error'
    await expect(store.addHistoryRecord(record('new'))).rejects.toBe('io error')
    expect(ids(mem.stored())).toEqual(['kept'])
  })
})
