// The test CA of a build tree and server certificates issued by it at test time.
// The build makes the CA once (make_test_ca.mjs); its certificate file is the build's extra CA file,
// which also carries the CA of tests/fixtures/tls so that both kinds of stand-in are trusted.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { randomBytes } from 'node:crypto'
import { basename, dirname, join } from 'node:path'

const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] })
}

/** A value of the build's CMake cache (the settings the binary under test was built with). */
export function buildSetting(name, buildDir = process.env.OMR_BUILD_DIR) {
  if (!buildDir) throw new Error('OMR_BUILD_DIR is not set')
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8')
  const line = cache.split('\n').find((l) => l.startsWith(`${name}:`))
  if (!line) throw new Error(`${name} is not in the build's cache`)
  return line.slice(line.indexOf('=') + 1)
}

/** Makes the CA at `caFile` (key beside it as ca.key) unless it is there; `alsoTrust` PEM files are appended. */
export function makeTestCa(caFile, alsoTrust = []) {
  if (existsSync(caFile)) return
  const dir = dirname(caFile)
  mkdirSync(dirname(dir), { recursive: true })
  const staging = mkdtempSync(`${dir}.staging-`)
  try {
    openssl(['req', '-x509', ...ecKey, '-keyout', 'ca.key', '-out', 'own.pem', '-days', '3650', '-subj',
      '/CN=omr test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext',
      'keyUsage=critical,keyCertSign,cRLSign'], staging)
    const bundle = [readFileSync(join(staging, 'own.pem'), 'utf8'), ...alsoTrust.map((f) => readFileSync(f, 'utf8'))]
    writeFileSync(join(staging, basename(caFile)), bundle.join(''))
    mkdirSync(dir, { recursive: true })
    for (const name of ['ca.key', 'own.pem']) copyFileSync(join(staging, name), join(dir, name))
    // the bundle appears last and whole
    renameSync(join(staging, basename(caFile)), caFile)
  } finally {
    rmSync(staging, { recursive: true, force: true })
  }
}

/** The build's test CA: {certFile, keyFile}. */
export function testCa(caFile = buildSetting('OMR_EXTRA_CA_FILE')) {
  const dir = dirname(caFile)
  const ca = { certFile: join(dir, 'own.pem'), keyFile: join(dir, 'ca.key') }
  if (!existsSync(ca.keyFile)) throw new Error(`no test CA beside ${caFile}: build the test tree first`)
  return ca
}

/**
 * A server certificate for `names` (IP addresses or DNS names), issued by `ca`, or self-signed when `ca`
 * is null. Answers {key, cert} as PEM texts.
 */
export function issueCertificate(ca, names = ['127.0.0.1', 'localhost']) {
  const work = mkdtempSync(join(process.env.TMPDIR ?? '/tmp', 'omr-cert-'))
  try {
    const san = names.map((n) => (/^[\d.]+$/.test(n) ? `IP:${n}` : `DNS:${n}`)).join(',')
    writeFileSync(join(work, 'ext.cnf'),
      `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n`)
    const serial = `0x${randomBytes(8).toString('hex')}`
    if (ca) {
      openssl(['req', ...ecKey, '-keyout', 'key.pem', '-out', 'req.csr', '-subj', `/CN=${names[0]}`], work)
      openssl(['x509', '-req', '-in', 'req.csr', '-CA', ca.certFile, '-CAkey', ca.keyFile, '-set_serial', serial,
        '-days', '30', '-out', 'cert.pem', '-extfile', 'ext.cnf'], work)
    } else {
      openssl(['req', '-x509', ...ecKey, '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '30', '-subj',
        `/CN=${names[0]}`, '-set_serial', serial, '-addext', `subjectAltName=${san}`], work)
    }
    return { key: readFileSync(join(work, 'key.pem'), 'utf8'), cert: readFileSync(join(work, 'cert.pem'), 'utf8') }
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
}
