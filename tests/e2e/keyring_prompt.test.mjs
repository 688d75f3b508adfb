// The token store against a keyring that asks, its prompt shown by the desktop's prompter and dismissed
// there as a user would: the write is answered, the token kept for the run, and engine traffic right after
// goes through; a write still waiting on the prompt does not keep the window from closing cleanly.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, makeHome, sleep, spawnHost, startDisplay, waitFor } from './lib/harness.mjs'
import { closeWindow, withClient } from './lib/engine.mjs'
import { startPromptingKeyring } from './lib/keyring_prompt.mjs'

/** Sends a call through the page's bridge without waiting; `answer()` reads its reply once it came. */
async function startCall(session, cmd, args) {
  const slot = `__pending${Math.floor(Math.random() * 1e9)}`
  await session.execute(
    `const [slot, cmd, args] = arguments;
     const id = 3e9 + Math.floor(Math.random() * 1e9);
     window[slot] = null;
     const onReply = (event) => {
       const message = JSON.parse(event.detail);
       if (message.id !== id) return;
       document.removeEventListener('omr:reply', onReply);
       window[slot] = message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error };
     };
     document.addEventListener('omr:reply', onReply);
     document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify({ id, cmd, args }) }));`,
    [slot, cmd, args],
  )
  return { answer: () => waitFor(() => session.execute('return window[arguments[0]]', [slot]), { what: `the answer to ${cmd}` }) }
}

// With no collection the first write asks for a new keyring's password; with a locked one, to unlock it.
const keyrings = [
  { kind: 'no collection', locked: false, refusal: /Object does not exist/ },
  { kind: 'a locked collection', locked: true, refusal: /locked collection/ },
]

for (const { kind, locked, refusal } of keyrings) {
  describe(`a dismissed keyring prompt (${kind})`, () => {
    let display
    let home
    let keyring
    let app
    before(async () => {
      display = await startDisplay()
      home = makeHome()
      keyring = await startPromptingKeyring(home, display.display, { locked })
      app = await launchApp({ display: display.display, home, env: { ...keyring.env, OMR_STANDIN_RECORD: join(home.path, 'engine') } })
    })
    after(async () => {
      await app?.close()
      await keyring?.stop()
      await display?.stop()
      home?.remove()
    })

    test('the write is answered, the token is kept for the run, and the engine runs at once', async () => {
      const secret = 'prompted-4Kd8'
      const write = await startCall(app.session, 'token_store.set', { token: secret })
      await keyring.dismiss()
      // Engine traffic and token reads right after the dismissal, side by side.
      const init = withClient(app.session, 'async (c) => c.init("cpu")')
      const reads = Promise.all([1, 2, 3].map(() => invoke(app.session, 'token_store.get')))
      assert.deepEqual(await init, { ok: true, value: null })
      for (const read of await reads) assert.deepEqual(read, { ok: true, value: secret })
      const pings = await withClient(app.session, 'async (c) => Promise.all(Array.from({ length: 20 }, () => c.ping()))')
      assert.equal(pings.ok, true, pings.error)
      assert.deepEqual(await write.answer(), { ok: true, value: null })

      // The rest of the run asks no more: writes and reads are the memory's.
      for (const [cmd, args, value] of [
        ['token_store.set', { token: 'next-9Ws3' }, null],
        ['token_store.get', {}, 'next-9Ws3'],
        ['token_store.clear', {}, null],
        ['token_store.get', {}, null],
      ])
        assert.deepEqual(await invoke(app.session, cmd, args), { ok: true, value }, cmd)
      const warning = app.output().split('\n').find((line) => line.startsWith('[token_store] warning'))
      assert.match(warning ?? '', refusal)
      assert.doesNotMatch(app.output(), /prompted-4Kd8|next-9Ws3/)
    })
  })
}

test('a token write waiting on the prompt when the window closes: the host ends cleanly', async () => {
  const display = await startDisplay()
  const home = makeHome()
  const keyring = await startPromptingKeyring(home, display.display)
  try {
    // The callback link makes the page write the token at start, which brings up the prompt.
    const host = spawnHost({ display: display.display, home, args: ['melvar-omr://callback?token=waiting-3Hn6'], env: keyring.env })
    await keyring.waitForPrompt()
    const exit = await waitFor(
      async () => {
        closeWindow(display.display, '澄岚曲谱')
        return Promise.race([host.exited, sleep(1000).then(() => null)])
      },
      { what: 'the host to end' },
    )
    assert.deepEqual(exit, { code: 0, signal: null }, host.stderr())
  } finally {
    await keyring.stop()
    await display.stop()
    home.remove()
  }
})
