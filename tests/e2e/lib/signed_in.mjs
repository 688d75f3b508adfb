// A signed-in window with the stand-in engine and the stand-in account service, for tests of what
// the user sees when something breaks: the engine's fault switches, its records, scripted dialogs.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { launchApp, makeHome, startDisplay, waitFor } from './harness.mjs'
import { records } from './engine.mjs'
import { closeGuide } from './guide.mjs'
import { dialogScript, inPage } from './page_modules.mjs'
import { startSessionBus } from './secret_service.mjs'
import { startAccountService } from '../../standins/account/server.mjs'
import { buildSetting, issueCertificate, testCa } from '../../standins/account/test_ca.mjs'

/** The account service on the build's port, accepting `token`. */
export async function accountService(token) {
  const port = Number(buildSetting('OMR_ACCOUNT_HOST').split(':')[1])
  const service = await startAccountService({ port, ...issueCertificate(testCa()) })
  service.validToken = token
  return service
}

/** Page images with one staff line each, under the home's `scans`. */
export function pageImages(home, count) {
  const dir = join(home.path, 'scans')
  mkdirSync(dir, { recursive: true })
  return Array.from({ length: count }, (_, i) => {
    const file = join(dir, `page-${i + 1}.png`)
    execFileSync('convert', ['-size', '600x800', 'xc:white', '-stroke', 'black', '-draw', `line 40,${200 + i * 40} 560,${200 + i * 40}`, file])
    return file
  })
}

/**
 * The signed-in start: a private bus with a Secret Service in `home`, the account stand-in accepting
 * `token` (the given `service`, or one of its own that close() ends), and the window launched with a
 * callback link carrying the token. `env` adds to the host's environment.
 */
export async function launchSignedIn({ token, home, display, env = {}, service }) {
  const bus = await startSessionBus(home)
  let own = null
  try {
    if (service) service.validToken = token
    else own = await accountService(token)
    const app = await launchApp({ display, home, args: [`melvar-omr://callback?token=${token}`], env: { ...bus.env, ...env } })
    return {
      app, bus, service: service ?? own,
      async close() {
        await app.close()
        await own?.close()
        await bus.stop()
      },
    }
  } catch (error) {
    await own?.close()
    await bus.stop()
    throw error
  }
}

/**
 * Starts the window signed in through a start link; resolves once the engine is ready (the empty work
 * area shows). `env` adds to the host's environment; `before(home)` prepares the home first; `score` is
 * the MusicXML the stand-in engine answers.
 */
export async function startSignedIn({ token = 'e2e-faults-token', env = {}, score, before } = {}) {
  const display = await startDisplay()
  const home = makeHome()
  before?.(home)
  if (score !== undefined) {
    const scoreFile = join(home.path, 'engine-score.musicxml')
    writeFileSync(scoreFile, score)
    env = { OMR_STANDIN_SCORE: scoreFile, ...env }
  }
  const dialogs = dialogScript(home)
  const control = join(home.path, 'engine-control.json')
  const recordDir = join(home.path, 'engine-records')
  writeFileSync(control, '{}')
  const started = await launchSignedIn({
    token,
    home,
    display: display.display,
    env: { ...dialogs.env, OMR_STANDIN_CONTROL: control, OMR_STANDIN_RECORD: recordDir, ...env },
  }).catch(async (error) => {
    await display.stop()
    home.remove()
    throw error
  })
  const { app, service } = started
  const js = (script, args = []) => app.session.execute(script, args)
  const it = {
    app, home, display, dialogs, service,
    js,
    exists: (css) => js('return !!document.querySelector(arguments[0])', [css]),
    textOf: (css) => js('const e = document.querySelector(arguments[0]); return e && e.textContent.trim()', [css]),
    setControl: (value) => writeFileSync(control, JSON.stringify(value)),
    /** The stand-in's records: starts (pid, environment) and requests. */
    starts: () => records(recordDir, 'starts.jsonl'),
    requests: () => records(recordDir, 'requests.jsonl').map((line) => JSON.parse(line)),
    async clickText(css, text) {
      for (const element of await app.session.findAll(css)) if ((await app.session.text(element)).includes(text)) return app.session.click(element)
      throw new Error(`no ${css} with ${text}`)
    },
    async showRecognize() {
      await inPage(app.session, `async (load) => {
        (await load('recognition/recognitionStore')).useRecognitionStore().clearAll();
        location.hash = '#/recognize';
      }`)
    },
    /** From the empty work area: picks `images` in the scripted dialog and starts the run. */
    async startRun(images) {
      await it.showRecognize()
      await waitFor(() => it.exists('.recognize-section .empty-state'), { timeoutMs: 30000, what: 'the empty work area' })
      dialogs.push('open', images)
      await it.clickText('button', '选择图片或 PDF')
      await waitFor(async () => (await js('return document.querySelectorAll(".thumbnail-item").length')) === images.length, { what: 'the tiles' })
      await it.clickText('.btn.wide', '开始识别')
    },
    async close() {
      await started.close()
      await display.stop()
      home.remove()
    },
  }
  try {
    await closeGuide(app.session)
    await waitFor(() => it.exists('.recognize-section .empty-state'), { timeoutMs: 30000, what: 'the work area (signed in, engine ready)' })
  } catch (error) {
    await it.close()
    throw error
  }
  return it
}
