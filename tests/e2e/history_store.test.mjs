// The history store in the real window, writing through the real file facility.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, repoRoot, startDisplay, waitFor } from './lib/harness.mjs'
import { hostPid } from './lib/host_process.mjs'
import { inPage } from './lib/page_modules.mjs'

const fixture = readFileSync(join(repoRoot, 'tests/fixtures/history/records.json'))

/** Runs `body` in the page with the store as `store` and the arguments as `args`; answers {ok, value}. */
const inStore = (session, body, args = []) =>
  inPage(session, `async (load, ...args) => { const store = await load('history/historyStore'); ${body} }`, ...args)

describe('records in the real file', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  test('added records land with the exact bytes, newest first, and delete rewrites the file', async () => {
    const file = join(app.home.appData, 'db', 'history.json')
    // The writers add a run's pages in order; the fixture is newest first.
    const records = JSON.parse(fixture.toString('utf8')).reverse()
    const added = await inStore(
      app.session,
      `for (const record of args[0]) await store.addHistoryRecord(record); return store.listHistory(1000)`,
      [records],
    )
    assert.deepEqual(added, { ok: true, value: [...records].reverse() })
    assert.ok(readFileSync(file).equals(fixture), `the file differs from the fixture:\n${readFileSync(file, 'utf8')}`)

    const kept = await inStore(
      app.session,
      `await store.deleteHistoryRecords([args[0], 'no-such-id']); await store.deleteHistoryRecord(args[1]); return true`,
      [records[0].id, records[2].id],
    )
    assert.equal(kept.ok, true, kept.error)
    assert.equal(readFileSync(file, 'utf8'), JSON.stringify([records[1]], null, 2))
  })

  test('an unparseable history file is set aside whole before the next change', async () => {
    const db = join(app.home.appData, 'db')
    const broken = '[\n  {\n    "id": "cut-short'
    writeFileSync(join(db, 'history.json'), broken)
    const answer = await inStore(app.session, `await store.addHistoryRecord(args[0]); return store.listHistory()`, [
      { id: 'after', createdAt: 1, imagePath: '', thumbnailPath: '', status: 'failed', errorMessage: 'x', duration: 0 },
    ])
    assert.equal(answer.ok, true, answer.error)
    assert.deepEqual(answer.value.map((r) => r.id), ['after'])
    const aside = readdirSync(db).filter((name) => name.startsWith('history.unreadable-'))
    assert.equal(aside.length, 1)
    assert.match(aside[0], /^history\.unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.json$/)
    assert.equal(readFileSync(join(db, aside[0]), 'utf8'), broken)
  })
})

describe('a history directory that cannot be found', () => {
  test('refuses the change and reports a failed load and a failed save with the error log', async () => {
    const home = makeHome()
    mkdirSync(join(home.appData, 'history'), { recursive: true })
    // A link to itself: no test of its existence can answer.
    symlinkSync('db', join(home.appData, 'db'))
    const app = await launchApp({ home })
    try {
      const answer = await inStore(app.session, `
        const logged = []
        const error = console.error
        console.error = (...a) => { logged.push(a[0]); error(...a) }
        try {
          await store.addHistoryRecord(args[0])
          return { logged }
        } catch (e) {
          return { logged, refused: String(e) }
        } finally {
          console.error = error
        }`, [{ id: 'new', createdAt: 1, imagePath: '', thumbnailPath: '', status: 'failed', errorMessage: 'x', duration: 0 }])
      assert.equal(answer.ok, true, answer.error)
      assert.ok(answer.value.refused, 'the change went ahead')
      assert.deepEqual(answer.value.logged, [
        '[history] Failed to load history:', '[history] Failed to save history:', '[history] Failed to save recognition record:',
      ])
      const log = readFileSync(join(home.appData, 'history', 'error.log'), 'utf8')
      assert.equal(log.replace(/^\S+ - /, ''), `${answer.value.refused}\n`)
    } finally {
      await app.close()
      home.remove()
    }
  })
})

describe('a host killed during a stream of saves', () => {
  let display
  let home
  before(async () => {
    display = await startDisplay()
    home = makeHome()
  })
  after(() => {
    display?.stop()
    home?.remove()
  })

  test('leaves a history file that parses, every time', async () => {
    const file = join(home.appData, 'db', 'history.json')
    let seen = 0
    for (let round = 1; round <= 4; round++) {
      const app = await launchApp({ display: display.display, home })
      try {
        // Records of about 4 KiB, so that each save writes a file of some size.
        const started = await inStore(
          app.session,
          `const pad = 'x'.repeat(4000);
           (async () => {
             for (let i = 0; ; i++) {
               await store.addHistoryRecord({ id: args[0] + '-' + i, createdAt: Date.now(), imagePath: pad,
                 thumbnailPath: '', status: 'failed', errorMessage: '中断测试', duration: i })
             }
           })();
           return true`,
          [`round${round}`],
        )
        assert.equal(started.ok, true, started.error)
        const target = seen + 40 + round * 7
        await waitFor(() => existsSync(file) && readFileSync(file).length > target * 4000, {
          what: `${target} records in the file`,
          timeoutMs: 60000,
          intervalMs: 5,
        })
        const pid = hostPid(home)
        assert.ok(pid, 'the host process')
        process.kill(pid, 'SIGKILL')
        await waitFor(() => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z'), {
          what: 'the host to die',
        })
      } finally {
        await app.close()
      }
      const records = JSON.parse(readFileSync(file, 'utf8'))
      assert.ok(Array.isArray(records), `round ${round}: an array`)
      assert.ok(records.length >= seen, `round ${round}: no records lost (${records.length} < ${seen})`)
      assert.ok(records.some((r) => r.id.startsWith(`round${round}-`)), `round ${round}: its records are in`)
      seen = records.length
      // The store never found the file unreadable, so it set nothing aside.
      assert.deepEqual(readdirSync(join(home.appData, 'db')).filter((n) => n.startsWith('history.unreadable-')), [])
    }
  })
})
