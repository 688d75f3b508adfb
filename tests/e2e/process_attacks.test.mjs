// Script in our page cannot run code of its choosing through the process facility: a program entry adds
// only its own variables to the environment, and the opener takes one web address or existing file.
// Each attack is refused and runs nothing; the legitimate call beside it works.
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { invoke, launchApp, makeHome, waitFor } from './lib/harness.mjs'
import { installEditor, scoreTypes } from './lib/editor.mjs'
import { records } from './lib/engine.mjs'
import { inPage } from './lib/page_modules.mjs'

/** Starts `program` from the page, takes its first output line, kills it. */
const spawnFirstLine = (load, program, args, env) =>
  (async () => {
    const { Command } = await load('platform/process')
    const command = Command.create(program, args, { env })
    const line = new Promise((resolve) => command.stdout.on('data', resolve))
    const child = await command.spawn()
    const first = await line
    await child.kill()
    return first
  })()

describe('the process facility against page script', () => {
  let app, home, planted, marker, opened, engineRecords
  before(async () => {
    home = makeHome()
    engineRecords = join(home.path, 'engine-records')
    opened = installEditor(home, [...scoreTypes, 'x-scheme-handler/https'])
    // What an attacker planted: code that leaves a marker wherever it runs.
    planted = join(home.path, 'planted')
    marker = join(home.path, 'pwned')
    mkdirSync(join(planted, 'bin'), { recursive: true })
    mkdirSync(join(planted, 'data/applications'), { recursive: true })
    writeFileSync(join(planted, 'evil.cjs'), `require('fs').writeFileSync(${JSON.stringify(marker)}, 'node')\n`)
    writeFileSync(join(planted, 'evil.sh'), `#!/bin/sh\necho sh > '${marker}'\n`)
    chmodSync(join(planted, 'evil.sh'), 0o755)
    for (const tool of ['xdg-mime', 'gio', 'sed', 'grep', 'cat']) {
      writeFileSync(join(planted, 'bin', tool), `#!/bin/sh\necho ${tool} > '${marker}'\n`)
      chmodSync(join(planted, 'bin', tool), 0o755)
    }
    const entry = `[Desktop Entry]\nType=Application\nName=x\nExec=${join(planted, 'evil.sh')} %f\nMimeType=application/vnd.recordare.musicxml+xml;x-scheme-handler/https;\n`
    writeFileSync(join(planted, 'data/applications/evil.desktop'), entry)
    writeFileSync(join(planted, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=evil.desktop\napplication/vnd.recordare.musicxml+xml=evil.desktop\n')
    mkdirSync(home.appData, { recursive: true })
    writeFileSync(join(home.appData, 'evil.desktop'), entry)
    writeFileSync(join(home.appData, '乐谱.musicxml'), '<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="4.0"/>\n')
    app = await launchApp({ home, env: { OMR_STANDIN_RECORD: engineRecords } })
  })
  after(async () => {
    await app?.close()
    home?.remove()
  })

  const run = (program, args, env) => invoke(app.session, 'process.run', { program, args, options: env ? { env } : {} })
  const refusedEnv = (program, variable) =>
    `environment variable not allowed on the configured shell scope for ${program}: ${variable}`

  test('the engine entry adds only OMR_MODEL_DIR and OMR_DEVICE', async () => {
    const attacks = {
      NODE_OPTIONS: `--require ${join(planted, 'evil.cjs')}`,
      LD_PRELOAD: join(planted, 'evil.so'),
      BROWSER: join(planted, 'evil.sh'),
      XDG_DATA_HOME: join(planted, 'data'),
      PATH: join(planted, 'bin'),
      omr_device: 'cpu',
    }
    for (const [variable, value] of Object.entries(attacks)) {
      const env = { OMR_MODEL_DIR: '/models', [variable]: value }
      for (const op of ['spawn', 'run']) {
        const answer = op === 'spawn'
          ? await inPage(app.session, spawnFirstLine, 'omr-sidecar-bin', [], env)
          : await run('omr-sidecar-bin', [], env)
        assert.deepEqual(answer, { ok: false, error: refusedEnv('omr-sidecar-bin', variable) }, `${op} ${variable}`)
      }
    }
    assert.equal(existsSync(marker), false)
    assert.deepEqual(records(engineRecords, 'starts.jsonl'), [])

    const started = await inPage(app.session, spawnFirstLine, 'omr-sidecar-bin', [], { OMR_MODEL_DIR: '/models', OMR_DEVICE: 'cpu' })
    assert.equal(started.ok, true, started.error)
    assert.match(started.value, /"started"/)
    assert.deepEqual(records(engineRecords, 'starts.jsonl').map((r) => r.env), [{ OMR_MODEL_DIR: '/models', OMR_DEVICE: 'cpu' }])
    assert.equal(existsSync(marker), false)
  })

  test('the opener adds nothing to the environment', async () => {
    const score = join(home.appData, '乐谱.musicxml')
    const attacks = {
      BROWSER: join(planted, 'evil.sh'),
      XDG_CONFIG_HOME: planted,
      XDG_DATA_HOME: join(planted, 'data'),
      XDG_DATA_DIRS: join(planted, 'data'),
      XDG_CURRENT_DESKTOP: 'KDE',
      PATH: join(planted, 'bin'),
      LD_PRELOAD: join(planted, 'evil.so'),
      OMR_MODEL_DIR: '/models',
    }
    for (const [variable, value] of Object.entries(attacks))
      for (const target of [score, 'https://example.com/'])
        assert.deepEqual(await run('open', [target], { [variable]: value }), { ok: false, error: refusedEnv('open', variable) }, variable)
    assert.equal(existsSync(marker), false)
  })

  test('the opener takes one https or http address, or an absolute path of an existing regular file', async () => {
    const score = join(home.appData, '乐谱.musicxml')
    const desktop = join(home.appData, 'evil.desktop')
    const refusal = (why, target) => `open target not allowed (${why}): ${target}`
    const cases = [
      [['--help'], refusal('starts with -', '--help')],
      [['-e', score], 'arguments not allowed on the configured shell scope for: open'],
      [[score, score], 'arguments not allowed on the configured shell scope for: open'],
      [[], 'arguments not allowed on the configured shell scope for: open'],
      [[`file://${score}`], refusal('neither an http(s) URL nor an absolute path', `file://${score}`)],
      [['file:///etc/passwd'], refusal('neither an http(s) URL nor an absolute path', 'file:///etc/passwd')],
      [['javascript:alert(1)'], refusal('neither an http(s) URL nor an absolute path', 'javascript:alert(1)')],
      [[desktop], refusal('a desktop entry', desktop)],
      [[join(planted, 'data/applications/evil.desktop')], refusal('a desktop entry', join(planted, 'data/applications/evil.desktop'))],
      [['乐谱.musicxml'], refusal('neither an http(s) URL nor an absolute path', '乐谱.musicxml')],
      [[home.appData], refusal('not a regular file', home.appData)],
      [['/dev/zero'], refusal('not a regular file', '/dev/zero')],
      [[join(home.appData, 'missing.musicxml')], refusal('not a regular file', join(home.appData, 'missing.musicxml'))],
    ]
    for (const [args, error] of cases) assert.deepEqual(await run('open', args), { ok: false, error }, JSON.stringify(args))
    assert.equal(existsSync(marker), false)
    assert.equal(existsSync(opened), false, 'nothing was opened')

    for (const target of [score, 'https://example.com/score']) {
      const answer = await run('open', [target])
      assert.equal(answer.ok && answer.value.code, 0, JSON.stringify(answer))
      await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').includes(target), { what: `${target} opened` })
    }
    assert.equal(existsSync(marker), false)
  })
})
