// The harness itself: a page process that dies during a test fails the waits of that test at once.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { after, before, test } from 'node:test'
import { launchApp, waitFor } from './lib/harness.mjs'

let app
before(async () => {
  app = await launchApp()
})
after(async () => {
  await app?.close()
})

/** The page processes started for this app's home. */
function pageProcesses(home) {
  return readdirSync('/proc').filter((pid) => {
    try {
      return (
        readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess') &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)
      )
    } catch {
      return false
    }
  })
}

test('a page process killed during a wait fails the wait with "page process crashed"', async () => {
  const pids = pageProcesses(app.home.path)
  assert.ok(pids.length > 0, 'the app has a page process')
  for (const pid of pids) process.kill(Number(pid), 'SIGKILL')
  await assert.rejects(
    waitFor(() => false, { timeoutMs: 600000, what: 'something that never comes' }),
    /^Error: page process crashed$/,
  )
  // the host reloads the page; what follows in this file starts from here
  app.markTestStart()
})
