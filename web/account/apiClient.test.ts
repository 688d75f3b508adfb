import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

const host = vi.hoisted(() => ({
  token: null as string | null,
  setFails: false,
  requests: [] as { url: string; method?: string; headers: Record<string, string>; body?: unknown }[],
  respond: (() => ({ status: 200, body: '{"code":0}' })) as () => { status: number; body?: string; readFails?: boolean },
  reject: null as string | null,
}))

vi.mock('../platform/tokenStore', () => ({
  getToken: async () => host.token,
  setToken: async (token: string | null) => {
    if (host.setFails) throw 'no store'
    host.token = token
  },
}))

vi.mock('../platform/http', () => ({
  httpFetch: async (url: string, init: { method?: string; headers: Record<string, string>; body?: unknown }) => {
    host.requests.push({ url, ...init })
    if (host.reject) throw host.reject
    const answer = host.respond()
    return {
      status: answer.status,
      text: async () => {
        if (answer.readFails) throw 'body lost'
        return answer.body ?? ''
      },
    }
  },
}))

let api: typeof import('./apiClient')
let log: string[]

beforeEach(async () => {
  vi.resetModules()
  api = await import('./apiClient')
  host.token = null
  host.setFails = false
  host.requests = []
  host.reject = null
  answer(200, '{"code":0}')
  localStorage.clear()
  log = []
  const record = (...parts: unknown[]) => log.push(parts.map(String).join(' '))
  vi.spyOn(console, 'log').mockImplementation(record)
  vi.spyOn(console, 'error').mockImplementation(record)
})

afterEach(() => vi.restoreAllMocks())

function answer(status: number, body?: string, readFails = false) {
  host.respond = () => ({ status, body, readFails })
}

async function failure(promise: Promise<unknown>) {
  try {
    await promise
  } catch (error) {
    return error
  }
  throw new Error('resolved')
}

describe('envelope', () => {
  test.each([
    ['204 without a body', 204, '', '网络错误', 500],
    ['502 with an HTML page', 502, '<html><body>Bad Gateway</body></html>', '网络错误', 500],
    ['JSON null', 200, 'null', '网络错误', 500],
    ['JSON false', 200, 'false', '网络错误', 500],
    ['JSON 0', 200, '0', '网络错误', 500],
    ['JSON empty text', 200, '""', '网络错误', 500],
    ['code 401 with an empty message', 200, '{"code":401,"message":""}', '请求失败', 401],
    ['code 401 without a message', 401, '{"code":401}', '请求失败', 401],
    ['code "0" as text', 200, '{"code":"0","message":"x","data":{}}', 'x', '0'],
    ['a refusal with its message', 200, '{"code":1001,"message":"令牌无效"}', '令牌无效', 1001],
  ])('%s raises ApiError', async (_, status, body, message, code) => {
    answer(status, body)
    const error = await failure(api.apiRequest('/me'))
    expect(error).toBeInstanceOf(api.ApiError)
    expect(error).toMatchObject({ message, code, httpStatus: status })
    expect(String(error)).toBe(`Error: ${message}`)
    expect(log.at(-1)).toBe(`[API] Error: ${api.BASE_URL}/me Error: ${message}`)
  })

  test('a body that cannot be read is no envelope', async () => {
    answer(200, '', true)
    expect(await failure(api.apiRequest('/me'))).toMatchObject({ message: '网络错误', code: 500, httpStatus: 200 })
  })

  test('an envelope without code has no code', async () => {
    answer(200, '{"message":"坏了"}')
    const error = (await failure(api.apiRequest('/me'))) as InstanceType<typeof api.ApiError>
    expect(error.message).toBe('坏了')
    expect(error.code).toBeUndefined()
  })

  test.each([
    ['success without data', 200, '{"code":0,"message":"ok"}', undefined],
    ['success with data', 200, '{"code":0,"data":{"phone":"1"}}', { phone: '1' }],
    ['a success envelope on 401', 401, '{"code":0,"data":7}', 7],
  ])('%s resolves with data', async (_, status, body, data) => {
    answer(status, body)
    expect(await api.apiRequest('/me')).toEqual(data)
  })

  test('a transport failure passes on unchanged', async () => {
    host.reject = 'url not allowed on the configured scope: https://x/api/me'
    expect(await failure(api.apiRequest('/me'))).toBe(host.reject)
    expect(log.at(-1)).toBe(`[API] Error: ${api.BASE_URL}/me ${host.reject}`)
  })
})

describe('requests', () => {
  test('with a token: bearer header, console says present and never the token', async () => {
    host.token = 'secret-token-1'
    await api.apiClient.me()
    expect(host.requests).toEqual([
      { url: `${api.BASE_URL}/me`, method: 'GET', headers: { Authorization: 'Bearer secret-token-1' }, body: undefined },
    ])
    expect(log).toContain(`[API] Request: GET ${api.BASE_URL}/me token: present`)
    expect(log).toContain(`[API] Response: ${api.BASE_URL}/me status: 200`)
    expect(log.join('\n')).not.toContain('secret-token-1')
  })

  test('without a token: no Authorization, console says none', async () => {
    await api.apiClient.me()
    expect(host.requests[0].headers).toEqual({})
    expect(log[0]).toBe(`[API] Request: GET ${api.BASE_URL}/me token: none`)
  })

  test('logout posts no body and no Content-Type', async () => {
    host.token = 't'
    await api.apiClient.logout()
    expect(host.requests).toEqual([
      { url: `${api.BASE_URL}/auth/logout`, method: 'POST', headers: { Authorization: 'Bearer t' }, body: undefined },
    ])
  })

  test.each([
    ['a text body is sent as JSON', '{"a":1}', '{"a":1}', 'application/json'],
    ['another kind of body is not sent, its Content-Type is', { a: 1 }, undefined, 'application/json'],
    ['form data has no Content-Type of ours', new FormData(), undefined, undefined],
  ])('%s', async (_, body, sent, contentType) => {
    await api.apiRequest('/x', { method: 'POST', body })
    expect(host.requests[0].body).toBe(sent)
    expect(host.requests[0].headers['Content-Type']).toBe(contentType)
  })

  test('each request reads the token when it starts', async () => {
    host.token = 'a'
    await api.apiRequest('/x')
    host.token = 'b'
    await api.apiRequest('/x')
    expect(host.requests.map((r) => r.headers.Authorization)).toEqual(['Bearer a', 'Bearer b'])
  })
})

describe('token', () => {
  test('a token left in local storage is taken over on the first read', async () => {
    localStorage.setItem('omr_token', 'legacy')
    await api.apiClient.me()
    expect(host.requests[0].headers.Authorization).toBe('Bearer legacy')
    expect(host.token).toBe('legacy')
    expect(localStorage.getItem('omr_token')).toBeNull()
  })

  test('the local-storage entry stays while the store refuses it, and the token is used anyway', async () => {
    localStorage.setItem('omr_token', 'legacy')
    host.setFails = true
    expect(await api.readToken()).toBe('legacy')
    expect(localStorage.getItem('omr_token')).toBe('legacy')
  })

  test('a token in the store wins, and only the first read looks at local storage', async () => {
    host.token = 'held'
    localStorage.setItem('omr_token', 'legacy')
    expect(await api.readToken()).toBe('held')
    host.token = null
    expect(await api.readToken()).toBeNull()
    expect(localStorage.getItem('omr_token')).toBe('legacy')
  })

  test('writeToken: empty text removes, a failing store is ignored', async () => {
    await api.writeToken('x')
    expect(host.token).toBe('x')
    await api.writeToken('')
    expect(host.token).toBeNull()
    host.setFails = true
    await expect(api.writeToken('y')).resolves.toBeUndefined()
    expect(localStorage.getItem('omr_token')).toBeNull()
  })
})
