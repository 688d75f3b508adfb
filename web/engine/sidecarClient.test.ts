import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { watchEffect } from 'vue'
import { SidecarClient, type EngineChild, type EngineCommand, type SidecarHost } from './sidecarClient'

// A fake facility: each spawn gives a process whose output the test writes and whose stdin it reads.
class FakeProcess implements EngineChild {
  written: string[] = []
  killed = false
  writeError: string | null = null
  handlers: Record<string, ((value: any) => void)[]> = {}
  constructor(readonly pid: number, readonly env: Record<string, string>) {}

  write(data: string) {
    if (this.writeError) return Promise.reject(this.writeError)
    this.written.push(data)
    return Promise.resolve()
  }
  kill() {
    this.killed = true
    return Promise.resolve()
  }
  requests() {
    return this.written.map((line) => JSON.parse(line))
  }
  last() {
    return this.requests().at(-1)
  }
  stdout(text: string) {
    for (const h of this.handlers.stdout ?? []) h(text)
  }
  line(message: unknown) {
    this.stdout(JSON.stringify(message) + '\n')
  }
  reply(id: string, data?: unknown) {
    this.line({ type: 'reply', id, ok: true, data })
  }
  event(event: string) {
    this.line({ type: 'event', event })
  }
  exit(code: number | null, signal: number | null = null) {
    for (const h of this.handlers.close ?? []) h({ code, signal })
  }
  error(text: string) {
    for (const h of this.handlers.error ?? []) h(text)
  }
}

class FakeHost implements SidecarHost {
  processes: FakeProcess[] = []
  hostCommands: string[] = []
  failing: Record<string, string> = {}
  /** When set, a spawn waits until the test releases it. */
  holdSpawn = false
  private releases: (() => void)[] = []

  invoke<T>(cmd: string): Promise<T> {
    this.hostCommands.push(cmd)
    if (this.failing[cmd]) return Promise.reject(this.failing[cmd])
    const answers: Record<string, string> = {
      get_model_dir: '/资源/model-weights',
      get_sidecar_binary_path: '/资源/sidecar-dist/engine',
    }
    return Promise.resolve(answers[cmd] as T)
  }

  command(program: string, args: string[], options: { env?: Record<string, string> }): EngineCommand {
    expect(program).toBe('omr-sidecar-bin')
    expect(args).toEqual([])
    const process = new FakeProcess(1000 + this.processes.length, options.env ?? {})
    this.processes.push(process)
    const on = (kind: string) => (name: string, handler: (value: any) => void) => {
      ;(process.handlers[kind === 'self' ? name : kind] ??= []).push(handler)
    }
    return {
      stdout: { on: on('stdout') },
      stderr: { on: on('stderr') },
      on: on('self') as EngineCommand['on'],
      spawn: async () => {
        if (this.holdSpawn) await new Promise<void>((r) => this.releases.push(r))
        return process
      },
    }
  }

  release() {
    for (const r of this.releases.splice(0)) r()
  }
  get last() {
    return this.processes.at(-1)!
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

let host: FakeHost
let client: SidecarClient
let warn: ReturnType<typeof vi.spyOn>
let error: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  host = new FakeHost()
  client = new SidecarClient(host)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

/** Starts the engine for init and lets its init time out (fake timers stay on). */
async function timedOutInit() {
  vi.useFakeTimers()
  const init = client.init('cpu')
  const failed = expect(init).rejects.toBe('命令 init 超时 (30000ms)')
  await vi.advanceTimersByTimeAsync(30000)
  await failed
}

/** Starts the engine for init and lets it get ready. */
async function readyEngine(device = 'cpu') {
  const init = client.init(device)
  await flush()
  host.last.event('engine_loading')
  host.last.reply(host.last.last().id)
  await init
  host.last.event('engine_ready')
  return host.last
}

describe('start', () => {
  test('status goes spawning, running, loading, ready, and views see every step', async () => {
    const states: string[] = []
    watchEffect(() => states.at(-1) !== client.status.state && states.push(client.status.state), { flush: 'sync' })
    const ready: boolean[] = []
    watchEffect(() => ready.push(client.isReady), { flush: 'sync' })
    const engine = await readyEngine('cuda')
    expect(states).toEqual(['idle', 'spawning', 'running', 'loading', 'ready'])
    expect(ready).toEqual([false, false, false, false, true])
    expect(client.status.message).toBe('引擎就绪')
    expect(engine.env).toEqual({ OMR_DEVICE: 'cuda', OMR_MODEL_DIR: '/资源/model-weights' })
    expect(Object.keys(engine.env)).toEqual(['OMR_DEVICE', 'OMR_MODEL_DIR'])
    expect(host.hostCommands).toEqual(['get_model_dir', 'get_sidecar_binary_path'])
    expect(engine.written).toEqual(['{"id":"req_1","cmd":"init","params":{}}\n'])
  })

  test.each([
    ['get_model_dir', 'model dir gone'],
    ['get_sidecar_binary_path', 'no engine path'],
  ])('%s failing leaves "error" with the reason and no process', async (cmd, reason) => {
    host.failing[cmd] = reason
    await expect(client.init('cpu')).rejects.toBe(reason)
    expect(client.status).toEqual({ state: 'error', message: '启动失败: ' + reason })
    expect(host.processes).toEqual([])
    expect(client.child).toBeNull()
  })

  test('detectDevices starts without OMR_DEVICE and without init; a later init goes to that process', async () => {
    const devices = client.detectDevices()
    await flush()
    const engine = host.last
    expect(engine.env).toEqual({ OMR_MODEL_DIR: '/资源/model-weights' })
    expect(engine.requests()).toEqual([{ id: 'req_1', cmd: 'detect_devices', params: {} }])
    engine.reply('req_1', { devices: [{ id: 'cpu', name: 'CPU', available: true }] })
    expect(await devices).toEqual({ devices: [{ id: 'cpu', name: 'CPU', available: true }] })
    expect(client.status.state).toBe('running')

    const init = client.init('cuda')
    await flush()
    expect(host.processes).toHaveLength(1)
    expect(engine.last()).toEqual({ id: 'req_2', cmd: 'init', params: {} })
    engine.reply('req_2')
    await init
  })

  test('a process started for the device list awaits an init until someone sends it', async () => {
    const detect = client.detectDevices()
    await flush()
    expect(client.lifecycle.awaitingInit).toBe(true)
    host.last.reply(host.last.last().id, { devices: [] })
    await detect
    expect(client.lifecycle.awaitingInit).toBe(true)
    const init = client.init('cpu')
    expect(client.lifecycle.awaitingInit).toBe(false)
    host.last.reply(host.last.last().id)
    await init
    expect(host.processes).toHaveLength(1)
  })

  test('a process started by init, or one that exited, awaits nothing', async () => {
    const engine = await readyEngine()
    expect(client.lifecycle.awaitingInit).toBe(false)
    engine.exit(0)
    const detect = client.detectDevices()
    await flush()
    host.last.exit(1)
    await expect(detect).rejects.toBe('sidecar 进程已退出')
    expect(client.lifecycle.awaitingInit).toBe(false)
  })

  test('two init calls in a row start one process; the second fails without a process', async () => {
    host.holdSpawn = true
    const first = client.init('cpu')
    const second = client.init('cpu')
    await expect(second).rejects.toBe('sidecar 未启动')
    expect(client.status).toEqual({ state: 'error', message: '引擎初始化失败: sidecar 未启动' })
    host.release()
    await flush()
    expect(host.processes).toHaveLength(1)
    expect(client.status.state).toBe('running')
    expect(host.last.requests()).toEqual([{ id: 'req_1', cmd: 'init', params: {} }])
    host.last.reply('req_1')
    await first
  })

  test('init while ready sends nothing', async () => {
    const engine = await readyEngine()
    await client.init('cpu')
    expect(engine.written).toHaveLength(1)
    expect(host.processes).toHaveLength(1)
  })

  test('an event that comes before the start answers keeps its status', async () => {
    host.holdSpawn = true
    const init = client.init('cpu')
    await flush()
    host.last.event('engine_loading')
    host.release()
    await flush()
    expect(client.status.state).toBe('loading')
    expect(client.child).toBe(host.last)
    host.last.reply('req_1')
    await init
  })

  test('an exit before the start answers leaves no handle', async () => {
    host.holdSpawn = true
    const init = client.init('cpu')
    await flush()
    host.last.exit(1)
    expect(client.status.message).toBe('进程退出 (code=1, signal=null)')
    host.release()
    await expect(init).rejects.toBe('sidecar 未启动')
    expect(client.child).toBeNull()
  })
})

describe('reading output', () => {
  test('a chunk with a whole event line and half a progress line', async () => {
    const engine = await readyEngine()
    client.status.state = 'loading'
    engine.stdout('{"type":"event","event":"engine_ready"}\n{"type":"progress","stage":"detect","progre')
    expect(client.status.state).toBe('ready')
    expect(client.stdoutBuffer).toBe('{"type":"progress","stage":"detect","progre')
    engine.stdout('ss":0.5,"message":"第 1 页"}\n')
    expect({ ...client.progress }).toEqual({ stage: 'detect', progress: 0.5, message: '第 1 页' })
    expect(client.stdoutBuffer).toBe('')
  })

  test.each([
    ['"\\r\\n" ends a line like "\\n"', '{"type":"event","event":"shutting_down"}\r\n', 0],
    ['blank lines are skipped silently', '\n  \r\n\t\n{"type":"event","event":"shutting_down"}\n', 0],
    ['plain words warn, the next line still counts', 'loading weights...\n{"type":"event","event":"shutting_down"}\n', 1],
    ['JSON null warns', 'null\n{"type":"event","event":"shutting_down"}\n', 1],
    ['a bare number, a text and a list are ignored silently', '42\n"x"\n[1]\n{"type":"event","event":"shutting_down"}\n', 0],
    ['unknown types and events are ignored', '{"type":"what"}\n{"type":"event","event":"x"}\n{"type":"event","event":"shutting_down"}\n', 0],
  ])('%s', async (_, text, warnings) => {
    await readyEngine()
    host.last.stdout(text)
    expect(client.status).toEqual({ state: 'stopped', message: '已关闭' })
    expect(warn).toHaveBeenCalledTimes(warnings)
    if (warnings) expect(warn.mock.calls[0][0]).toBe('[sidecar] 非 JSON 输出:')
  })

  test('output without a final newline waits in the buffer', async () => {
    const engine = await readyEngine()
    engine.stdout('{"type":"event","event":"shutting_down"}')
    expect(client.status.state).toBe('ready')
    expect(client.stdoutBuffer).toBe('{"type":"event","event":"shutting_down"}')
  })

  test('error messages and stderr are only logged', async () => {
    const engine = await readyEngine()
    const ping = client.ping()
    engine.line({ type: 'error', error: 'GPU 不可用' })
    for (const h of engine.handlers.stderr) h('  warming up \n')
    expect(error).toHaveBeenCalledWith('[sidecar] 错误:', 'GPU 不可用')
    expect(error).toHaveBeenCalledWith('[sidecar:stderr]', 'warming up')
    expect(client.status.state).toBe('ready')
    engine.reply('req_2', { pong: true })
    expect(await ping).toEqual({ pong: true })
  })

  test('a process error sets "error" with the text, keeps the handle, and later events still count', async () => {
    const engine = await readyEngine()
    engine.error('标准输出的一行不是有效的 UTF-8 文本')
    expect(client.status).toEqual({ state: 'error', message: '标准输出的一行不是有效的 UTF-8 文本' })
    expect(client.child).toBe(engine)
    engine.event('engine_ready')
    expect(client.status.state).toBe('ready')
  })
})

describe('requests', () => {
  test('identifiers run on across a restart: "req_6" after five and a restart', async () => {
    const first = await readyEngine() // req_1
    for (let i = 2; i <= 5; i++) {
      const ping = client.ping()
      first.reply(`req_${i}`)
      await ping
    }
    first.exit(0)
    expect(client.status.message).toBe('进程退出 (code=0, signal=null)')
    const devices = client.detectDevices()
    await flush()
    expect(host.processes).toHaveLength(2)
    expect(host.last.last().id).toBe('req_6')
    host.last.reply('req_6', { devices: [] })
    await devices
    expect(client.reqCounter).toBe(6)
  })

  test('replies match by id in any order; unknown and duplicate ids change nothing', async () => {
    const engine = await readyEngine()
    const a = client.prepareFiles(['/乐谱/第一页.png'])
    const b = client.openInApp('/tmp/omr_export_1.musicxml')
    expect(engine.written.slice(1)).toEqual([
      '{"id":"req_2","cmd":"prepare_files","params":{"file_paths":["/乐谱/第一页.png"]}}\n',
      '{"id":"req_3","cmd":"open_in_app","params":{"file_path":"/tmp/omr_export_1.musicxml"}}\n',
    ])
    engine.reply('req_99', 'stray')
    engine.reply('req_3', 'ignored data')
    engine.reply('req_3', 'duplicate')
    const page = { id: 1, originalPath: 'a', imagePath: 'b', thumbnail: 'data:image/png;base64,AA==' }
    engine.reply('req_2', { pages: [page] })
    expect(await b).toBeUndefined()
    expect(await a).toEqual([page])
    expect(client.pending.size).toBe(0)
    expect(client.status.state).toBe('ready')
  })

  test.each([
    [{ ok: false }, '未知错误'],
    [{ ok: false, error: '' }, '未知错误'],
    [{ ok: false, error: '文件不存在' }, '文件不存在'],
  ])('a refusal %j fails with %s', async (reply, reason) => {
    const engine = await readyEngine()
    const ping = client.ping()
    engine.line({ type: 'reply', id: 'req_2', ...reply })
    await expect(ping).rejects.toBe(reason)
  })

  test('ok with no data resolves with nothing; prepareFiles then fails reading pages', async () => {
    const engine = await readyEngine()
    const pages = client.prepareFiles(['/a.png'])
    engine.reply('req_2')
    await expect(pages).rejects.toBeInstanceOf(TypeError)
  })

  test('recognize sends its params in order and marks the progress', async () => {
    const engine = await readyEngine()
    const result = client.recognize(['/乐谱/页 1.png'])
    expect(engine.written.at(-1)).toBe(
      '{"id":"req_2","cmd":"recognize","params":{"image_paths":["/乐谱/页 1.png"],"title":"","beam_size":1}}\n',
    )
    expect({ ...client.progress }).toEqual({ stage: 'recognizing', progress: 0, message: '识别中…' })
    engine.line({ type: 'progress', stage: 'decode', progress: 0.4, message: '解码' })
    expect(client.progress.progress).toBe(0.4)
    engine.reply('req_2', { xml_content: '<score-partwise/>', num_measures: 8 })
    expect(await result).toEqual({ xml_content: '<score-partwise/>', num_measures: 8 })
    expect({ ...client.progress }).toEqual({ stage: 'decode', progress: 1, message: '识别完成' })
  })

  test('a 31-second recognition fails at 30 seconds and its late reply is dropped', async () => {
    const engine = await readyEngine()
    vi.useFakeTimers()
    const result = client.recognize(['/a.png'])
    const failed = expect(result).rejects.toBe('命令 recognize 超时 (30000ms)')
    vi.advanceTimersByTime(29999)
    expect(client.pending.size).toBe(1)
    vi.advanceTimersByTime(1)
    await failed
    vi.advanceTimersByTime(1000)
    engine.reply('req_2', { xml_content: '<late/>' })
    expect(client.pending.size).toBe(0)
    expect(client.progress.message).toBe('识别中…')
  })

  test('progress restarts the clock of a recognition only; 30 seconds of silence still fail it', async () => {
    const engine = await readyEngine()
    vi.useFakeTimers()
    const run = client.recognize(['/a.png'])
    const prepare = client.prepareFiles(['/b.png'])
    const prepareFailed = expect(prepare).rejects.toBe('命令 prepare_files 超时 (30000ms)')
    // 25 s, progress, 25 s, progress: the run has gone 50 s, never 30 s without a word.
    await vi.advanceTimersByTimeAsync(25000)
    engine.line({ type: 'progress', stage: 'decode', progress: 0.3, message: '第 1 页' })
    await vi.advanceTimersByTimeAsync(25000)
    await prepareFailed
    engine.line({ type: 'progress', stage: 'decode', progress: 0.6, message: '第 2 页' })
    expect(client.pending.size).toBe(1)
    const runFailed = expect(run).rejects.toBe('命令 recognize 超时 (30000ms)')
    await vi.advanceTimersByTimeAsync(29999)
    expect(client.pending.size).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    await runFailed
    engine.reply('req_2', { xml_content: '<late/>' })
    expect(client.pending.size).toBe(0)
  })

  test('an init answered without engine_ready turns "error" after the readiness limit; a late ready still counts', async () => {
    client.readyTimeoutMs = 120000
    vi.useFakeTimers()
    const init = client.init('cpu')
    await vi.advanceTimersByTimeAsync(0)
    host.last.event('engine_loading')
    host.last.reply(host.last.last().id)
    await init
    await vi.advanceTimersByTimeAsync(119999)
    expect(client.status.state).toBe('loading')
    await vi.advanceTimersByTimeAsync(1)
    expect(client.status).toEqual({ state: 'error', message: '引擎初始化失败: 引擎在 120 秒内未就绪' })
    host.last.event('engine_ready')
    expect(client.status).toEqual({ state: 'ready', message: '引擎就绪' })
  })

  test.each([
    ['engine_ready', () => host.last.event('engine_ready'), { state: 'ready', message: '引擎就绪' }],
    ['the exit', () => host.last.exit(null, 9), { state: 'stopped', message: '进程退出 (code=null, signal=9)' }],
  ])('the readiness limit ends with %s', async (_, end, status) => {
    vi.useFakeTimers()
    const init = client.init('cpu')
    await vi.advanceTimersByTimeAsync(0)
    host.last.reply(host.last.last().id)
    await init
    end()
    await vi.advanceTimersByTimeAsync(client.readyTimeoutMs)
    expect(client.status).toEqual(status)
  })

  test('an init time-out sets "error"; a later engine_ready of the same process sets "ready"', async () => {
    await timedOutInit()
    expect(client.status).toEqual({ state: 'error', message: '引擎初始化失败: 命令 init 超时 (30000ms)' })
    host.last.event('engine_ready')
    expect(client.status).toEqual({ state: 'ready', message: '引擎就绪' })
  })

  test('a failed write fails the request with the facility text', async () => {
    const engine = await readyEngine()
    engine.writeError = 'Broken pipe'
    await expect(client.ping()).rejects.toBe('写入失败: Broken pipe')
    expect(client.pending.size).toBe(0)
  })

  test.each([
    ['recognize while loading', 'loading', () => client.recognize(['/a.png']), '引擎未就绪，请先初始化'],
    ['ping while stopped', 'stopped', () => client.ping(), 'sidecar 未启动'],
    ['getStorageInfo while idle', 'idle', () => client.getStorageInfo(), 'sidecar 未启动'],
  ] as const)('%s fails at once with an Error and sends nothing', async (_, state, call, message) => {
    const engine = await readyEngine()
    client.progress.message = 'before'
    client.status.state = state
    const failure = await call().catch((e) => e)
    expect(failure).toBeInstanceOf(Error)
    expect(String(failure)).toBe('Error: ' + message)
    expect(engine.written).toHaveLength(1)
    expect(client.progress.message).toBe('before')
  })
})

describe('ending', () => {
  test.each([
    [1, null, '进程退出 (code=1, signal=null)'],
    [null, 9, '进程退出 (code=null, signal=9)'],
  ])('exit code=%s signal=%s while two requests wait', async (code, signal, message) => {
    const engine = await readyEngine()
    const a = client.prepareFiles(['/a.png'])
    const b = client.ping()
    engine.exit(code, signal)
    await expect(a).rejects.toBe('sidecar 进程已退出')
    await expect(b).rejects.toBe('sidecar 进程已退出')
    expect(client.status).toEqual({ state: 'stopped', message })
    expect(client.child).toBeNull()
    await expect(client.prepareFiles(['/a.png'])).rejects.toBe('sidecar 未启动')
    expect(client.reqCounter).toBe(3)
  })

  test('shutdown with no process sends nothing and leaves the status', async () => {
    await client.shutdown()
    expect(client.status).toEqual({ state: 'idle', message: '' })
    expect(client.reqCounter).toBe(0)
  })

  test('a restart: the old process exit after the new start changes nothing', async () => {
    const old = await readyEngine('cpu')
    const stopping = client.shutdown()
    expect(old.last()).toEqual({ id: 'req_2', cmd: 'shutdown', params: {} })
    old.event('shutting_down')
    old.reply('req_2')
    await stopping
    expect(client.status).toEqual({ state: 'stopped', message: '已关闭' })
    expect(client.child).toBeNull()

    const init = client.init('cuda')
    await flush()
    const fresh = host.last
    expect(fresh).not.toBe(old)
    expect(fresh.env.OMR_DEVICE).toBe('cuda')
    expect(old.killed).toBe(false)
    const waiting = client.ping()
    old.exit(0)
    old.event('engine_ready')
    expect(client.status.state).toBe('running')
    expect(client.child).toBe(fresh)
    expect(client.pending.size).toBe(2)
    fresh.reply('req_3')
    fresh.reply('req_4', 'pong')
    await init
    expect(await waiting).toBe('pong')
  })

  test('a retry after an init time-out kills the old process first', async () => {
    await timedOutInit()
    const old = host.last
    const retry = client.init('cpu')
    await vi.advanceTimersByTimeAsync(0)
    expect(old.killed).toBe(true)
    expect(host.processes).toHaveLength(2)
    host.last.reply('req_2')
    await retry
  })
})
