// Restarting from the page: this process ends and a new instance opens its own window.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { test } from 'node:test'
import { invoke, launchApp, waitFor } from './lib/harness.mjs'

test('restart ends this instance and starts another', async () => {
  const app = await launchApp()
  const windows = () => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^澄岚曲谱$'], { env: { ...process.env, DISPLAY: app.display } })
        .toString()
        .split('\n')
        .filter(Boolean)
        .map((id) => ({
          id,
          pid: execFileSync('xdotool', ['getwindowpid', id], { env: { ...process.env, DISPLAY: app.display } })
            .toString()
            .trim(),
        }))
    } catch {
      return []
    }
  }
  let started
  try {
    const [first] = await waitFor(() => windows().length === 1 && windows(), { what: 'the first window' })
    // The process may end before its answer reaches the page.
    await invoke(app.session, 'process_control.restart', {}).catch(() => {})
    started = await waitFor(
      () => {
        const now = windows()
        return now.length === 1 && now[0].pid !== first.pid && now[0]
      },
      { what: 'a window of a new process in place of the first', timeoutMs: 20000 },
    )
    assert.equal(Number.isInteger(Number(started.pid)), true)
  } finally {
    if (started) process.kill(Number(started.pid), 'SIGTERM')
    await app.close().catch(() => {})
  }
})
