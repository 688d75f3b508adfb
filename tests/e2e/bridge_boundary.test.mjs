// ctest-lock: account_service
// The bridge against hostile messages, and the sign-in token against other local users: each attack next
// to the legitimate call it imitates.
import assert from 'node:assert/strict'
import { readFileSync, realpathSync } from 'node:fs'
import { after, before, describe, test } from 'node:test'
import { hostBinary, invoke, launchApp, makeHome, postMessage } from './lib/harness.mjs'
import { hostPid } from './lib/host_process.mjs'

/** Sends, as it is, the message text that `make` (the source of a function of an id and `levels`) builds in the page. */
const sendBuilt = (session, make, levels) => postMessage(session, `(${make})(id, input)`, levels)

// Message texts nested `levels` deep inside a call (built in the page: they run to megabytes).
const emitPayload = `(id, n) => '{"id":' + id + ',"cmd":"event.emit","args":{"event":"omr-test","payload":' +
  '['.repeat(n) + ']'.repeat(n) + '}}'`
const deepArgs = `(id, n) => '{"id":' + id + ',"cmd":"app.version","args":' + '{"a":'.repeat(n) + '1' + '}'.repeat(n) + '}'`

describe('the bridge', () => {
  let app
  before(async () => {
    app = await launchApp()
  })
  after(() => app?.close())

  test('messages nested too deep are refused and the host keeps answering', async () => {
    const refusal = { ok: false, error: '消息嵌套超过 128 层，已拒绝' }
    const cases = [
      ['an event payload 100,000 deep', emitPayload, 100000],
      ['call arguments 100,000 deep', deepArgs, 100000],
      ['one level beyond the limit', emitPayload, 127],
    ]
    for (const [what, make, levels] of cases) {
      assert.deepEqual(await sendBuilt(app.session, make, levels), refusal, what)
      assert.deepEqual(await invoke(app.session, 'app.version'), { ok: true, value: '0.2.1' }, what)
    }
    // A payload at the limit goes round to a listener of the page.
    const delivered = await app.session.executeAsync(
      `const done = arguments[0];
       window.__omrTest.load('platform/event').then(async ({ listen, emit }) => {
         let depth = 0;
         const stop = await listen('omr-test', (event) => {
           for (let v = event.payload; Array.isArray(v); v = v[0]) depth++;
           stop();
           done(depth);
         });
         await emit('omr-test', JSON.parse('['.repeat(124) + ']'.repeat(124)));
       });`,
    )
    assert.equal(delivered, 124)
  })

  test('an error text keeps what follows a NUL', async () => {
    const path = '/tmp/a\u0000/../../etc/passwd'
    assert.deepEqual(await invoke(app.session, 'fs.read_text_file', { path }), {
      ok: false,
      error: `forbidden path: ${path}`,
    })
    assert.deepEqual(await invoke(app.session, 'greet', { name: 'a\u0000b' }), {
      ok: true,
      value: '你好，a\u0000b！澄岚曲谱桌面端已就绪。',
    })
  })
})

test('the sign-in link leaves the command line once taken; the page still gets it', async () => {
  const home = makeHome()
  const token = `tok_${Date.now().toString(36)}_Zq9`
  const link = `melvar-omr://callback?token=${token}`
  const app = await launchApp({ home, args: [link] })
  try {
    assert.deepEqual(await invoke(app.session, 'deep_link.current'), { ok: true, value: [link] })
    const pid = hostPid(home, realpathSync(hostBinary))
    assert.ok(pid, 'the host process')
    const commandLine = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
    assert.match(commandLine, /--automation/)
    assert.doesNotMatch(commandLine, new RegExp(token))
    assert.doesNotMatch(commandLine, /melvar-omr:/)
  } finally {
    await app.close()
    home.remove()
  }
})
