// Stand-in for the account service: HTTPS on loopback, JSON envelopes {code, message, data} under /api,
// answers chosen per test, and a record of every request with its headers and body.
import { createServer } from 'node:https'
import { pathToFileURL } from 'node:url'

export const user = { id: 42, wechat_nickname: '林小满', phone: '13812345678' }

const json = (status, value) => ({ status, body: JSON.stringify(value), type: 'application/json' })

/** Answers the tests choose from. */
export const answers = {
  me: (data = user) => json(200, { code: 0, message: 'ok', data }),
  ok: () => json(200, { code: 0, message: 'ok' }),
  unauthorized: () => json(401, { code: 401, message: '登录已过期' }),
  refusalOn200: (code = 401, message = '') => json(200, { code, message }),
  codeAsText: () => json(200, { code: '0', message: 'ok', data: user }),
  noContent: () => ({ status: 204, body: '' }),
  htmlBadGateway: () => ({ status: 502, body: '<html><body><h1>502 Bad Gateway</h1></body></html>', type: 'text/html' }),
  redirect: (location) => ({ status: 302, body: '', headers: { Location: location } }),
}

/**
 * Starts the service on 127.0.0.1:`port` with the given TLS key and certificate. `/api/me` answers the
 * user for the bearer token in `service.validToken`, else 401; `/api/auth/logout` accepts. `answer(path,
 * fn)` replaces what a path answers (fn gets the recorded request and returns {status, body, type, headers}).
 */
export async function startAccountService({ port, key, cert }) {
  const routes = new Map()
  const service = {
    origin: `https://127.0.0.1:${port}`,
    requests: [],
    validToken: null,
    // validToken '*' accepts every bearer token (for a demo)
    accepts(authorization) {
      if (!service.validToken || !authorization?.startsWith('Bearer ')) return false
      return service.validToken === '*' ? authorization.length > 7 : authorization === `Bearer ${service.validToken}`
    },
    answer(path, fn) {
      routes.set(path, fn)
    },
    reset() {
      routes.clear()
      service.requests.length = 0
      service.validToken = null
      service.setDefaults()
    },
    setDefaults() {
      routes.set('/api/me', (req) => (service.accepts(req.headers.authorization) ? answers.me() : answers.unauthorized()))
      routes.set('/api/auth/logout', () => answers.ok())
    },
    close: () =>
      new Promise((r) => {
        server.close(r)
        server.closeAllConnections()
      }),
  }
  service.setDefaults()
  const server = createServer({ key, cert }, (request, response) => {
    const chunks = []
    request.on('data', (c) => chunks.push(c))
    request.on('end', () => {
      const record = {
        method: request.method,
        path: request.url,
        headers: request.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      }
      service.requests.push(record)
      const route = routes.get(request.url.split('?')[0])
      const answer = route ? route(record) : json(404, { code: 404, message: 'not found' })
      const headers = { ...(answer.type ? { 'Content-Type': answer.type } : {}), ...(answer.headers ?? {}) }
      response.writeHead(answer.status, headers)
      response.end(answer.body)
    })
  })
  server.on('tlsClientError', () => {}) // refused handshakes are what some tests want
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  return service
}

// node server.mjs BUILD_DIR: serves on the build's account host with a certificate from its test CA,
// accepting every bearer token, until interrupted.
if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const { buildSetting, issueCertificate, testCa } = await import('./test_ca.mjs')
  const buildDir = process.argv[2]
  const host = buildSetting('OMR_ACCOUNT_HOST', buildDir)
  const service = await startAccountService({
    port: Number(host.split(':')[1] ?? 443),
    ...issueCertificate(testCa(buildSetting('OMR_EXTRA_CA_FILE', buildDir))),
  })
  service.validToken = '*'
  console.log(`account stand-in on ${service.origin}`)
}
