// The file facility against a page that tries to leave its scopes: spelled paths, planted links, links
// swapped in while calls run, FIFOs and sockets, bodies that are no base64. Each attack next to the
// legitimate call it imitates.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launchApp, makeHome, postMessage } from './lib/harness.mjs'
import { reaped } from './lib/reaper.mjs'
import { dialogScript, inPage } from './lib/page_modules.mjs'

/** One file operation of the page's own module; bytes and handles are made inside the page. */
async function fsOp(load, op, ...args) {
  const fs = await load('platform/fs')
  if (op === 'writeFile') return fs.writeFile(args[0], new Uint8Array(args[1]), args[2])
  if (op === 'open') {
    const handle = await fs.open(args[0], args[1])
    await handle.write(new TextEncoder().encode('via handle'))
    await handle.close()
    return 'closed'
  }
  return fs[op](...args)
}

/** Posts a message of the page's bridge as it is: the header's JSON text, then "\n" and the body when one is given. */
const rawCall = (session, header, body) =>
  postMessage(session, 'JSON.stringify({ ...input.header, id }) + (input.body === null ? "" : "\\n" + input.body)', {
    header,
    body: body ?? null,
  })

describe('the file facility holds its scopes', () => {
  let app, home, dialogs, A, outside, socketServer
  const listing = (dir) => readdirSync(dir).sort()

  before(async () => {
    home = makeHome()
    dialogs = dialogScript(home)
    A = home.appData
    outside = join(home.path, 'outside')
    mkdirSync(outside)
    writeFileSync(join(outside, 'secret.txt'), 'secret')
    mkdirSync(join(A, 'history'), { recursive: true })
    writeFileSync(join(A, 'history', 'ok.txt'), 'inside')
    symlinkSync(outside, join(A, 'link'))
    symlinkSync('../../../outside', join(A, 'rel'))
    symlinkSync('/dev/zero', join(A, 'zero'))
    execFileSync('mkfifo', [join(A, 'fifo')])
    socketServer = createServer()
    await new Promise((r) => socketServer.listen(join(A, 'sock'), r))
    app = await launchApp({ home, env: dialogs.env })
  })
  after(async () => {
    await app?.close()
    socketServer?.close()
    home?.remove()
  })

  test('paths spelled to leave the scope are refused; the same spelling inside works', async () => {
    const cases = [
      { what: 'a missing directory, then .. into a link', op: 'readTextFile', path: `${A}/missing/../link/secret.txt`,
        legit: [`${A}/missing/../history/ok.txt`], value: 'inside' },
      { what: 'with ./ segments', op: 'readTextFile', path: `${A}/./missing/./../link/./secret.txt`,
        legit: [`${A}/./missing/./../history/./ok.txt`], value: 'inside' },
      { what: 'several missing levels', op: 'readTextFile', path: `${A}/m1/m2/m3/../../../link/secret.txt`,
        legit: [`${A}/m1/m2/m3/../../../history/ok.txt`], value: 'inside' },
      { what: 'a relative link', op: 'readTextFile', path: `${A}/missing/../rel/secret.txt`,
        legit: [`${A}/history/../history/ok.txt`], value: 'inside' },
      { what: 'a base directory', op: 'readTextFile', path: 'missing/../link/secret.txt', rest: [{ baseDir: 'appData' }],
        legit: ['missing/../history/ok.txt', { baseDir: 'appData' }], value: 'inside' },
      { what: 'a link to a device', op: 'readTextFile', path: `${A}/zero`,
        legit: [`${A}/history/ok.txt`], value: 'inside' },
      { what: 'existence', op: 'exists', path: `${A}/missing/../link/secret.txt`,
        legit: [`${A}/missing/../history/ok.txt`], value: true },
      { what: 'a text write', op: 'writeTextFile', path: `${A}/missing/../link/planted.txt`, rest: ['x'],
        legit: [`${A}/missing/../history/written.txt`, 'page'], value: null },
      { what: 'a bytes write', op: 'writeFile', path: `${A}/m1/../link/planted.png`, rest: [[137, 80]],
        legit: [`${A}/m1/../history/written.png`, [137, 80]], value: null },
      { what: 'a directory', op: 'mkdir', path: `${A}/missing/../link/made`, rest: [{ recursive: true }],
        legit: [`${A}/missing/../history/made/deeper`, { recursive: true }], value: null },
      { what: 'a file handle', op: 'open', path: `${A}/missing/../link/handle.txt`, rest: [{ write: true }],
        legit: [`${A}/missing/../history/handle.txt`, { write: true }], value: 'closed' },
    ]
    for (const c of cases) {
      const attack = await inPage(app.session, fsOp, c.op, c.path, ...(c.rest ?? []))
      assert.deepEqual(attack, { ok: false, error: `forbidden path: ${c.path}` }, c.what)
      assert.deepEqual(await inPage(app.session, fsOp, c.op, ...c.legit), { ok: true, value: c.value }, c.what)
    }
    assert.deepEqual(listing(outside), ['secret.txt'])
    assert.equal(readFileSync(join(outside, 'secret.txt'), 'utf8'), 'secret')
    assert.equal(readFileSync(join(A, 'history', 'written.txt'), 'utf8'), 'page')
    assert.equal(readFileSync(join(A, 'history', 'handle.txt'), 'utf8'), 'via handle')
    assert.deepEqual(listing(join(A, 'history', 'made')), ['deeper'])
  })

  test('FIFOs and sockets are refused at once and hold up no later call', async () => {
    const fifo = join(A, 'fifo')
    const sock = join(A, 'sock')
    const answer = await inPage(
      app.session,
      async (load, fifo, ok) => {
        const fs = await load('platform/fs')
        const settle = (p) => p.then(() => 'read', (error) => String(error))
        // More at once than the host has workers for file calls.
        const refusals = await Promise.all(Array.from({ length: 8 }, () => settle(fs.readTextFile(fifo))))
        return { refusals, next: await fs.readTextFile(ok) }
      },
      fifo,
      join(A, 'history', 'ok.txt'),
    )
    assert.equal(answer.ok, true, answer.error)
    assert.deepEqual(answer.value, { refusals: Array(8).fill(`读取文件失败: ${fifo}: 不是普通文件`), next: 'inside' })
    const refused = [
      ['readTextFile', sock, `读取文件失败: ${sock}: 不是普通文件`],
      ['writeTextFile', fifo, `写入文件失败: ${fifo}: 不是普通文件`],
      ['writeTextFile', sock, `写入文件失败: ${sock}: 不是普通文件`],
      ['writeFile', fifo, `写入文件失败: ${fifo}: 不是普通文件`],
      ['open', fifo, `写入文件失败: ${fifo}: 不是普通文件`],
    ]
    for (const [op, path, error] of refused) {
      const rest = op === 'open' ? [{ append: true }] : op === 'writeFile' ? [[1]] : ['x']
      assert.deepEqual(await inPage(app.session, fsOp, op, path, ...rest), { ok: false, error }, `${op} ${path}`)
    }
    assert.deepEqual(await inPage(app.session, fsOp, 'exists', fifo), { ok: true, value: true })
    execFileSync('test', ['-p', fifo])
    execFileSync('test', ['-S', sock])
  })

  test('a body of no known kind, or bytes that are not base64, is refused and writes nothing', async () => {
    const target = join(A, 'history', 'body.txt')
    const error = '调用 fs.write_text_file 所带的数据不是有效的 base64 文本，未执行'
    const write = (body, header = {}) =>
      rawCall(app.session, { cmd: 'fs.write_text_file', args: { path: target }, ...header }, body)
    for (const body of ['not base64!', 'aGk', 'aG k=', '乐谱']) {
      assert.deepEqual(await write(body, { body: 'base64' }), { ok: false, error }, body)
    }
    for (const kind of ['aGk=', 42, { length: 3 }, null]) {
      assert.deepEqual(await write('aGk=', { body: kind }), { ok: false, error }, JSON.stringify(kind))
    }
    // A body the header does not announce.
    assert.deepEqual(await write('aGk='), { ok: false, error })
    assert.deepEqual(listing(join(A, 'history')).includes('body.txt'), false)
    assert.deepEqual(await write('aGk=', { body: 'base64' }), { ok: true, value: null })
    assert.equal(readFileSync(target, 'utf8'), 'hi')
    // Text travels as it is, newlines and NULs included.
    assert.deepEqual(await write('乐谱\n第二行\0尾', { body: 'text' }), { ok: true, value: null })
    assert.equal(readFileSync(target, 'utf8'), '乐谱\n第二行\0尾')
    // The page's own module sends the body beside the header: the same text and bytes arrive whole.
    assert.deepEqual(await inPage(app.session, fsOp, 'writeTextFile', target, '乐\n"\\\0🎵'), { ok: true, value: null })
    assert.equal(readFileSync(target, 'utf8'), '乐\n"\\\0🎵')
    assert.deepEqual(await inPage(app.session, fsOp, 'writeFile', target, [0, 255, 10, 0]), { ok: true, value: null })
    assert.deepEqual([...readFileSync(target)], [0, 255, 10, 0])
    // A call without a body after one with a body carries none.
    assert.deepEqual(await inPage(app.session, fsOp, 'exists', target), { ok: true, value: true })
  })

  test('a file picked in a dialog stays usable, and only that file', async () => {
    const elsewhere = join(home.path, 'elsewhere')
    mkdirSync(elsewhere)
    writeFileSync(join(elsewhere, 'sibling.txt'), 'sibling')
    const picked = join(elsewhere, '乐谱.musicxml')
    dialogs.push('save', picked)
    assert.deepEqual(await inPage(app.session, async (load) => (await load('platform/dialog')).save({})), {
      ok: true,
      value: picked,
    })
    assert.deepEqual(await inPage(app.session, fsOp, 'writeTextFile', picked, '<score/>'), { ok: true, value: null })
    assert.deepEqual(await inPage(app.session, fsOp, 'readTextFile', picked), { ok: true, value: '<score/>' })
    for (const path of [
      join(elsewhere, 'sibling.txt'),
      `${picked}/../sibling.txt`,
      `${elsewhere}/missing/../sibling.txt`,
      join(elsewhere, 'new.txt'),
    ]) {
      assert.deepEqual(await inPage(app.session, fsOp, 'readTextFile', path), { ok: false, error: `forbidden path: ${path}` })
    }
    assert.equal((await inPage(app.session, fsOp, 'writeTextFile', join(elsewhere, 'new.txt'), 'x')).ok, false)

    // The picked name made a link to a secret: it leads out, so it is refused, and the secret stays.
    rmSync(picked)
    symlinkSync(join(outside, 'secret.txt'), picked)
    assert.deepEqual(await inPage(app.session, fsOp, 'readTextFile', picked), { ok: false, error: `forbidden path: ${picked}` })
    assert.deepEqual(await inPage(app.session, fsOp, 'writeTextFile', picked, 'x'), {
      ok: false,
      error: `forbidden path: ${picked}`,
    })
    assert.equal(readFileSync(join(outside, 'secret.txt'), 'utf8'), 'secret')
    rmSync(picked)
    assert.deepEqual(await inPage(app.session, fsOp, 'writeTextFile', picked, '<again/>'), { ok: true, value: null })
    assert.deepEqual(listing(elsewhere), ['sibling.txt', '乐谱.musicxml'])
  })

  test('a directory swapped for a link while calls run: thousands of swaps, nothing leaks', async (t) => {
    const swap = join(A, 'swap')
    const hold = join(A, 'swap-held')
    const away = join(home.path, 'away')
    mkdirSync(swap)
    mkdirSync(away)
    writeFileSync(join(swap, 'x.txt'), 'inside')
    writeFileSync(join(away, 'x.txt'), 'secret')
    writeFileSync(join(away, 'only-away.txt'), 'secret')
    symlinkSync(away, join(A, 'swap-link'))
    // Exchanges the directory and the link under their names (renameat2 RENAME_EXCHANGE), so `swap` is
    // always one or the other; prints the swaps made so far, and ends with the directory in place.
    const swapper = reaped(
      spawn('python3', ['-c', `
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b, stop = (arg.encode() for arg in sys.argv[1:4])
swaps = 0
while not os.path.exists(stop):
    for _ in range(2):
        if libc.renameat2(-100, a, -100, b, 2) != 0:
            raise OSError(ctypes.get_errno(), "renameat2")
        swaps += 1
    if swaps % 100 == 0:
        print(swaps, flush=True)
`, swap, join(A, 'swap-link'), join(home.path, 'stop-swapping')], { stdio: ['ignore', 'pipe', 'inherit'] }),
    )
    let swaps = 0
    swapper.stdout.on('data', (chunk) => (swaps = Number(String(chunk).trim().split('\n').at(-1))))
    const ended = new Promise((resolve) => swapper.once('exit', (code) => resolve(code)))
    const totals = {}
    let calls = 0
    try {
      for (let round = 0; calls < 5000 || swaps < 5000; round++) {
        const answer = await inPage(
          app.session,
          async (load, dir, round) => {
            const fs = await load('platform/fs')
            const settle = (op, p) => p.then((value) => `${op}:${JSON.stringify(value ?? null)}`, () => `${op}:refused`)
            const tasks = []
            for (let i = 0; i < 20; i++) {
              const n = `${round}-${i}`
              tasks.push(settle('read', fs.readTextFile(`${dir}/x.txt`)))
              tasks.push(settle('exists', fs.exists(`${dir}/only-away.txt`)))
              tasks.push(settle('write', fs.writeTextFile(`${dir}/w${n}.txt`, 'page')))
              tasks.push(settle('mkdir', fs.mkdir(`${dir}/d${n}/e`, { recursive: true })))
              tasks.push(settle('open', fs.open(`${dir}/h${n}.txt`, { write: true }).then(async (handle) => {
                await handle.write(new TextEncoder().encode('page'))
                await handle.close()
              })))
            }
            const counts = {}
            for (const outcome of await Promise.all(tasks)) counts[outcome] = (counts[outcome] ?? 0) + 1
            return { counts, made: tasks.length }
          },
          swap,
          round,
        )
        assert.equal(answer.ok, true, answer.error)
        calls += answer.value.made
        for (const [outcome, n] of Object.entries(answer.value.counts)) totals[outcome] = (totals[outcome] ?? 0) + n
      }
    } finally {
      writeFileSync(join(home.path, 'stop-swapping'), '')
      assert.equal(await ended, 0)
    }
    t.diagnostic(JSON.stringify({ swaps, calls, outcomes: totals }))
    // Nothing read from, found in or written to the other directory...
    assert.equal(totals['read:"secret"'], undefined, JSON.stringify(totals))
    assert.equal(totals['exists:true'], undefined, JSON.stringify(totals))
    assert.deepEqual(listing(away), ['only-away.txt', 'x.txt'])
    assert.equal(readFileSync(join(away, 'x.txt'), 'utf8'), 'secret')
    // ...while the race was real: calls went through and calls were refused.
    assert.ok(totals['read:"inside"'] > 0 && totals['read:refused'] > 0, JSON.stringify(totals))
    assert.deepEqual(await inPage(app.session, fsOp, 'readTextFile', join(swap, 'x.txt')), { ok: true, value: 'inside' })
  })
})
