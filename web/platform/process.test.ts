import { beforeEach, expect, test, vi } from 'vitest'

// The bridge as the host answers it: spawn hands back a pid, and the test plays the channel's messages.
const calls: { cmd: string; args: any }[] = []
const callbacks = new Map<number, (payload: unknown) => void>()
let answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(4242)
vi.mock('./bridge', () => ({
  invoke: (cmd: string, args: any) => {
    calls.push({ cmd, args })
    return answer(cmd)
  },
  Channel: class {
    static next = 1
    id = (this.constructor as any).next++
    constructor(public onmessage: (m: unknown) => void) {
      callbacks.set(this.id, (m) => this.onmessage(m))
    }
    close() {
      callbacks.delete(this.id)
    }
  },
}))

const { Command } = await import('./process')

beforeEach(() => {
  calls.length = 0
  callbacks.clear()
  answer = () => Promise.resolve(4242)
})

test('events reach their handlers in order; the channel closes with the exit', async () => {
  const seen: string[] = []
  const command = Command.create('omr-sidecar-bin', [], { env: { OMR_MODEL_DIR: '/模型' } })
  command.stdout.on('data', (t) => seen.push('out:' + t))
  command.stderr.on('data', (t) => seen.push('err:' + t))
  command.on('error', (t) => seen.push('error:' + t))
  command.on('close', (p) => seen.push('close:' + JSON.stringify(p)))
  const child = await command.spawn()
  expect(child.pid).toBe(4242)
  expect(calls[0]).toEqual({
    cmd: 'process.spawn',
    args: { program: 'omr-sidecar-bin', args: [], options: { env: { OMR_MODEL_DIR: '/模型' } }, onEvent: 1 },
  })
  const deliver = callbacks.get(1)!
  deliver({ event: 'Stdout', payload: 'a\n' })
  deliver({ event: 'Stderr', payload: 'w\n' })
  deliver({ event: 'Error', payload: 'bad line' })
  deliver({ event: 'Terminated', payload: { code: null, signal: 9 } })
  expect(seen).toEqual(['out:a\n', 'err:w\n', 'error:bad line', 'close:{"code":null,"signal":9}'])
  expect(callbacks.size).toBe(0)

  await child.write('{"id":"req_1"}\n')
  await child.kill()
  expect(calls.slice(1)).toEqual([
    { cmd: 'process.write_stdin', args: { pid: 4242, buffer: '{"id":"req_1"}\n' } },
    { cmd: 'process.kill', args: { pid: 4242 } },
  ])
})

test('a refused start rejects with the host text and leaves no channel behind', async () => {
  answer = () => Promise.reject('program not allowed on the configured shell scope: x')
  await expect(Command.create('x').spawn()).rejects.toBe('program not allowed on the configured shell scope: x')
  expect(callbacks.size).toBe(0)
})
