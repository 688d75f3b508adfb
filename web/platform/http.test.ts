import { beforeEach, expect, test, vi } from 'vitest'

const calls = vi.hoisted(() => [] as { cmd: string; args: Record<string, unknown>; body?: Uint8Array }[])

vi.mock('./bridge', () => ({
  invoke: async (cmd: string, args: Record<string, unknown>, body?: Uint8Array) => {
    calls.push({ cmd, args, body })
    if (cmd === 'http.create') return 7
    if (cmd === 'http.send') return { status: 200, statusText: 'OK', url: args.url, headers: [['a', 'b']] }
    if (cmd === 'http.read_body') return btoa(String.fromCharCode(...new TextEncoder().encode('乐谱 ✓')))
    return null
  },
}))

import { httpFetch } from './http'

beforeEach(() => {
  calls.length = 0
})

test('a text body travels as UTF-8 bytes and the body comes back decoded', async () => {
  const response = await httpFetch('https://h/api/x', { method: 'POST', headers: { 'X-A': '1' }, body: '{"乐":1}' })
  expect(calls[0]).toEqual({
    cmd: 'http.create',
    args: { method: 'POST', url: 'https://h/api/x', headers: [['X-A', '1']], hasBody: true },
    body: new TextEncoder().encode('{"乐":1}'),
  })
  expect(calls[1]).toEqual({ cmd: 'http.send', args: { rid: 7 }, body: undefined })
  expect(response.status).toBe(200)
  expect(await response.text()).toBe('乐谱 ✓')
})

test('no body: nothing travels and the create call says so', async () => {
  await httpFetch('https://h/api/x')
  expect(calls[0].args).toEqual({ method: 'GET', url: 'https://h/api/x', headers: [], hasBody: false })
  expect(calls[0].body).toBeUndefined()
})
