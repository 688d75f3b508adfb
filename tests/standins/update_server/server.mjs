// Stand-in update endpoint: HTTPS on loopback, the manifest at /api/updater/<target>/<arch>/<version>
// and packages under /packages/. Tests set what it offers; every request is recorded. Releases are signed
// as the real service signs them: the trusted comment names the version ("version:0.3.0").
//   node server.mjs [--port N] [--version 0.3.0 --package FILE]   serves one signed release until killed
import { createServer } from 'node:https'
import { readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { signPackage } from './sign.mjs'
import { buildSetting } from '../account/test_ca.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const tls = resolve(here, '../../fixtures/tls')
// The port that the OMR_UPDATE_HOST of the build under test names (scripts/test.sh derives it per checkout).
export function updatePort() {
  const host = process.env.OMR_BUILD_DIR ? buildSetting('OMR_UPDATE_HOST') : '127.0.0.1:48443'
  return Number(host.split(':')[1] ?? 443)
}

// The port is fixed, so a run of the same tests in another build tree may hold it for a while: wait for it.
export async function listen(server, port, timeoutMs = 180000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      return await new Promise((ready, fail) => {
        server.once('error', fail)
        server.listen(port, '127.0.0.1', () => {
          server.off('error', fail)
          ready()
        })
      })
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || Date.now() > deadline) throw error
      await new Promise((r) => setTimeout(r, 250))
    }
  }
}

/** `certificate` ({key, cert} PEM texts) replaces the loopback certificate of tests/fixtures/tls. */
export async function startUpdateServer({ port = updatePort(), certificate } = {}) {
  const packages = new Map()
  const redirects = new Map()
  const state = {
    manifest: null, // null: answer 204
    requests: [],
  }
  const server = createServer(
    certificate ?? { key: readFileSync(join(tls, 'server.key')), cert: readFileSync(join(tls, 'server.pem')) },
    (request, response) => {
      const path = new URL(request.url, 'https://127.0.0.1').pathname
      state.requests.push(path)
      if (redirects.has(path)) return response.writeHead(302, { location: redirects.get(path) }).end()
      if (path.startsWith('/api/updater/')) {
        if (!state.manifest) return response.writeHead(204).end()
        response.writeHead(200, { 'content-type': 'application/json' })
        return response.end(JSON.stringify(state.manifest))
      }
      const served = packages.get(path)
      if (!served) return response.writeHead(404).end('not found')
      served.gate.then(() => {
        response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.body.length })
        response.end(served.body)
      })
    },
  )
  await listen(server, port)
  const base = `https://127.0.0.1:${port}`
  return {
    base,
    get requests() {
      return state.requests
    },
    /** Answers a request for `path` with a redirect to `location` (null: no more); gives the address of `path`. */
    redirect(path, location) {
      if (location === null) redirects.delete(path)
      else redirects.set(path, location)
      return base + path
    },
    /** The address of the package of `version`, once offered. */
    packageUrl(version) {
      return `${base}/packages/melvar-omr-desktop-${version}`
    },
    /** Nothing to offer: the endpoint answers 204. */
    offerNothing() {
      state.manifest = null
    },
    /**
     * Offers `version`; `served` is what the package URL answers (defaults to the signed bytes), once `gate`
     * has resolved; `url` replaces the package's address in the manifest.
     */
    offer({ version, signed, served = signed, signature = signPackage(signed, { version }), notes, platforms = false, gate, url }) {
      const path = `/packages/melvar-omr-desktop-${version}`
      packages.set(path, { body: served, gate: gate ?? Promise.resolve() })
      const where = { url: url ?? base + path, signature }
      state.manifest = platforms
        ? { version, notes, pub_date: new Date().toISOString(), platforms: { 'linux-x86_64': where } }
        : { version, notes, pub_date: new Date().toISOString(), ...where }
      return state.manifest
    },
    close() {
      server.closeAllConnections()
      return new Promise((r) => server.close(r))
    },
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`)
    return at > 0 ? process.argv[at + 1] : fallback
  }
  const server = await startUpdateServer({ port: Number(option('port', updatePort())) })
  const file = option('package')
  if (file) server.offer({ version: option('version', '0.3.0'), signed: readFileSync(file) })
  console.log(`update server on ${server.base}`)
}
