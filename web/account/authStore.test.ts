// The auth store and the sign-in links, over a fake host: token store, HTTP answers, deep-link calls.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'

type Answer = { status: number; body: string }

const host = vi.hoisted(() => ({
  token: null as string | null,
  requests: [] as { url: string; method?: string; headers: Record<string, string> }[],
  // each request waits for the test to answer it
  waiting: [] as { resolve: (a: Answer) => void; reject: (e: string) => void }[],
  startLinks: null as string[] | null | 'fail',
  listening: 0,
  listenFails: false,
  releaseListen: null as null | (() => void),
}))

vi.mock('../platform/tokenStore', () => ({
  getToken: async () => host.token,
  setToken: async (token: string | null) => {
    host.token = token
  },
}))

vi.mock('../platform/http', () => ({
  httpFetch: (url: string, init: { method?: string; headers: Record<string, string> }) => {
    host.requests.push({ url, ...init })
    return new Promise<Answer>((resolve, reject) => host.waiting.push({ resolve, reject })).then((a) => ({
      status: a.status,
      text: async () => a.body,
    }))
  },
}))

vi.mock('../platform/deepLink', () => ({
  getCurrent: async () => {
    if (host.startLinks === 'fail') throw 'deep_link.current failed'
    return host.startLinks
  },
  onOpenUrl: async () => {
    if (host.listenFails) throw 'event.listen failed'
    if (host.releaseListen) await new Promise<void>((r) => (host.releaseListen = r))
    host.listening++
    return () => host.listening--
  },
}))

let auth: ReturnType<typeof import('./authStore').useAuthStore>
let deepLink: typeof import('./useDeepLink')
let log: string[]

async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0))
}

function answerNext(status: number, body: unknown) {
  const next = host.waiting.shift()!
  next.resolve({ status, body: typeof body === 'string' ? body : JSON.stringify(body) })
  return settle()
}

beforeEach(async () => {
  vi.resetModules()
  Object.assign(host, { token: null, requests: [], waiting: [], startLinks: null, listening: 0, listenFails: false })
  host.releaseListen = null
  log = []
  const record = (...parts: unknown[]) => log.push(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '))
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(record)
  setActivePinia(createPinia())
})

afterEach(() => vi.restoreAllMocks())

// As the page entry does: the token is read before the store is created.
async function createStore(held: string | null = null) {
  host.token = held
  const module = await import('./authStore')
  deepLink = await import('./useDeepLink')
  await module.preloadToken()
  auth = module.useAuthStore()
  await settle()
}

const user = { wechat_nickname: '小明', phone: '13812345678', id: 9 }

describe('auth store', () => {
  test('starts with the held token, signed in before /me answers', async () => {
    await createStore('held')
    expect(auth.token).toBe('held')
    expect(auth.isLoggedIn).toBe(true)
    expect(auth.user).toBeNull()
  })

  test('a preloaded token is there as the store is created', async () => {
    host.token = 'early'
    const module = await import('./authStore')
    await module.preloadToken()
    expect(module.useAuthStore().isLoggedIn).toBe(true)
    expect(host.requests).toEqual([])
  })

  test('without a preload, a token that arrives after the creation signs in and loads the user', async () => {
    host.token = 'late'
    const store = (await import('./authStore')).useAuthStore()
    expect(store.isLoggedIn).toBe(false)
    await settle()
    expect(store.isLoggedIn).toBe(true)
    await answerNext(200, { code: 0, data: user })
    expect(store.user).toEqual(user)
  })

  test('fetchMe without a token sends nothing', async () => {
    await createStore()
    await auth.fetchMe()
    expect(host.requests).toEqual([])
    expect(auth.user).toBeNull()
  })

  test('fetchMe keeps the record whole', async () => {
    await createStore('t')
    const done = auth.fetchMe()
    await settle()
    await answerNext(200, { code: 0, data: user })
    await done
    expect(auth.user).toEqual(user)
    expect(log).toContain('[AuthStore] fetchMe calling api.me()...')
    expect(log).toContain(`[AuthStore] fetchMe result: ${JSON.stringify(user)}`)
  })

  test.each([
    ['code 401', 200, { code: 401, message: '' }, false],
    ['HTTP 401 without an envelope', 401, '', false],
    ['HTTP 401 with another code', 401, { code: 1, message: 'x' }, false],
    ['another refusal', 200, { code: 403, message: 'x' }, true],
    ['no envelope on 502', 502, '<html></html>', true],
    ['success without data', 200, { code: 0 }, true],
  ])('fetchMe answered with %s', async (_, status, body, staysSignedIn) => {
    await createStore('t')
    auth.user = { phone: 'earlier' }
    const done = auth.fetchMe()
    await settle()
    await answerNext(status, body)
    await done
    expect(auth.isLoggedIn).toBe(staysSignedIn)
    expect(host.token).toBe(staysSignedIn ? 't' : null)
    if (!staysSignedIn) expect(auth.user).toBeNull()
  })

  test('a transport failure keeps the earlier user', async () => {
    await createStore('t')
    auth.user = { phone: 'earlier' }
    const done = auth.fetchMe()
    await settle()
    host.waiting.shift()!.reject('error sending request')
    await done
    expect(auth.user).toEqual({ phone: 'earlier' })
    expect(log).toContain('[AuthStore] fetchMe error: error sending request')
  })

  test("an old token's late answers are dropped", async () => {
    await createStore('old')
    const first = auth.fetchMe()
    await settle()
    auth.handleCallbackToken('new')
    const second = auth.fetchMe()
    await settle()
    await answerNext(401, '') // the old token's 401
    await answerNext(200, { code: 0, data: user })
    await Promise.all([first, second])
    expect(auth.token).toBe('new')
    expect(host.token).toBe('new')
    expect(auth.user).toEqual(user)

    // and an old record does not replace the new user
    const third = auth.fetchMe()
    await settle()
    auth.handleCallbackToken('newer')
    await answerNext(200, { code: 0, data: { phone: 'stale' } })
    await third
    expect(auth.user).toEqual(user)
  })

  test('logout tells the service, then clears; a failure clears all the same', async () => {
    await createStore('t')
    const done = auth.logout()
    await settle()
    expect(host.requests).toEqual([
      { url: expect.stringMatching(/\/api\/auth\/logout$/), method: 'POST', headers: { Authorization: 'Bearer t' } },
    ])
    host.waiting.shift()!.reject('no connection')
    await done
    expect(auth.isLoggedIn).toBe(false)
    expect(host.token).toBeNull()
  })

  test('logout without a token sends nothing', async () => {
    await createStore()
    await auth.logout()
    expect(host.requests).toEqual([])
  })
})

describe('sign-in links', () => {
  const token = 'tok-Ab12_x'
  test.each([
    ['melvar-omr with host callback', `melvar-omr://callback?token=${token}`, token],
    ['melvar-omr-dev with a path and another key first', `melvar-omr-dev://callback/done?state=1&token=${token}&token=2`, token],
    ['a token that needs decoding', 'melvar-omr://callback?token=a%2Bb%20c', 'a+b c'],
  ])('%s signs in', async (_, link, expected) => {
    await createStore()
    deepLink.useDeepLink().handleUrl(link)
    expect(auth.token).toBe(expected)
    await settle()
    expect(host.token).toBe(expected)
    expect(host.requests.map((r) => r.headers.Authorization)).toEqual([`Bearer ${expected}`])
    expect(log).toContain(`[DeepLink] received token, length: ${expected.length}`)
    expect(log.join('\n')).not.toContain(expected)
  })

  test.each([
    ['another host', `melvar-omr://login?token=${token}`, '[DeepLink] not a callback URL, ignoring'],
    ['no slashes', `melvar-omr:callback?token=${token}`, '[DeepLink] not a callback URL, ignoring'],
    ['another scheme', `https://callback?token=${token}`, '[DeepLink] not a callback URL, ignoring'],
    ['an empty token', 'melvar-omr://callback?token=', '[DeepLink] no token in callback URL'],
    ['no token', 'melvar-omr://callback?code=1', '[DeepLink] no token in callback URL'],
    ['unparsable', `melvar omr://callback?token=${token}`, `[DeepLink] invalid URL: ${`melvar omr://callback?token=${token}`.length}`],
  ])('%s is ignored with its line', async (_, link, line) => {
    await createStore()
    deepLink.useDeepLink().handleUrl(link)
    await settle()
    expect(auth.isLoggedIn).toBe(false)
    expect(host.requests).toEqual([])
    expect(log).toContain(line)
    expect(log.join('\n')).not.toContain(token)
  })

  test('start-up links are applied in order; the last valid one is held', async () => {
    host.startLinks = ['melvar-omr://callback?token=first', 'melvar-omr://other?token=x', 'melvar-omr://callback?token=last']
    await createStore()
    deepLink.useDeepLink()
    await settle()
    expect(auth.token).toBe('last')
    expect(log).toContain(
      '[DeepLink] cold start URLs: ["melvar-omr://callback","melvar-omr://other","melvar-omr://callback"]',
    )
    expect(log.join('\n')).not.toMatch(/first|last/)
  })

  test.each([
    [null, '[DeepLink] no cold start URL'],
    [[], '[DeepLink] no cold start URL'],
    ['fail', '[DeepLink] getCurrent error: deep_link.current failed'],
  ] as const)('start-up links %j', async (links, line) => {
    host.startLinks = links as string[] | null | 'fail'
    await createStore()
    deepLink.useDeepLink()
    await settle()
    expect(log).toContain(line)
  })

  test('a failing listener is logged', async () => {
    host.listenFails = true
    await createStore()
    deepLink.useDeepLink()
    await settle()
    expect(log).toContain('[DeepLink] onOpenUrl error: event.listen failed')
  })

  test('the listener goes with the component, also when it was installed after the unmount', async () => {
    await createStore()
    const Shell = defineComponent({ setup: () => (deepLink.useDeepLink(), () => h('div')) })
    const first = mount(Shell)
    await settle()
    expect(host.listening).toBe(1)
    first.unmount()
    expect(host.listening).toBe(0)

    host.releaseListen = () => {}
    const second = mount(Shell)
    await settle()
    second.unmount()
    host.releaseListen()
    await settle()
    expect(host.listening).toBe(0)
  })
})
