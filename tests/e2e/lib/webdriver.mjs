// A small W3C WebDriver client over fetch, for WebKitGTK's driver. Every call has its own time-out.
export class WebDriverSession {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  static async create(base, capabilities, timeoutMs = 60000) {
    const value = await request(base, 'POST', '/session', { capabilities }, timeoutMs)
    return new WebDriverSession(base, value.sessionId)
  }

  command(method, path, body, timeoutMs = 30000) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs)
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  executeAsync(script, args = [], timeoutMs = 30000) {
    return this.command('POST', '/execute/async', { script, args }, timeoutMs)
  }

  title() {
    return this.command('GET', '/title')
  }

  url() {
    return this.command('GET', '/url')
  }

  navigate(url) {
    return this.command('POST', '/url', { url })
  }

  windowRect() {
    return this.command('GET', '/window/rect')
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect)
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }

  async find(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css })
    return Object.values(value)[0]
  }

  async findAll(css) {
    const value = await this.command('POST', '/elements', { using: 'css selector', value: css })
    return value.map((v) => Object.values(v)[0])
  }

  click(element) {
    return this.command('POST', `/element/${element}/click`, {})
  }

  text(element) {
    return this.command('GET', `/element/${element}/text`)
  }

  sendKeys(element, text) {
    return this.command('POST', `/element/${element}/value`, { text })
  }

  actions(actions) {
    return this.command('POST', '/actions', { actions })
  }

  async close() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000)
    } catch {
      // the browser may already be gone
    }
  }
}

async function request(base, method, path, body, timeoutMs) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  })
  const json = await response.json()
  if (!response.ok && json.value && json.value.error) {
    const error = new Error(`${json.value.error}: ${json.value.message}`)
    error.webdriver = json.value
    throw error
  }
  return json.value
}
