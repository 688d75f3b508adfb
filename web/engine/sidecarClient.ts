// The page's one owner of the recognition engine process: its start, the JSON line protocol,
// requests under time-outs, and the engine's status and progress for the views.
import { reactive, shallowRef } from 'vue'
import { invoke, type HostCommand } from '../platform/bridge'
import { Command, type SpawnOptions, type TerminatedPayload } from '../platform/process'
import type {
  EngineProgress,
  EngineState,
  EngineStatus,
  InferenceDeviceInfo,
  RecognitionPage,
  RecognitionResult,
  RecognizeOptions,
  SidecarMessage,
} from './types'

const ENGINE_PROGRAM = 'omr-sidecar-bin'
const REQUEST_TIMEOUT_MS = 30000
/** How long a started engine may take from its init reply to engine_ready. */
const READY_TIMEOUT_MS = 180000

/** What the client needs of a started process. */
export interface EngineChild {
  pid: number
  write(data: string): Promise<void>
  kill(): Promise<void>
}

/** What the client needs of a prepared command. */
export interface EngineCommand {
  stdout: { on(name: 'data', handler: (text: string) => void): unknown }
  stderr: { on(name: 'data', handler: (text: string) => void): unknown }
  on(name: 'close', handler: (payload: TerminatedPayload) => void): unknown
  on(name: 'error', handler: (text: string) => void): unknown
  spawn(): Promise<EngineChild>
}

export interface SidecarHost {
  invoke<T>(cmd: HostCommand): Promise<T>
  command(program: string, args: string[], options: SpawnOptions): EngineCommand
}

const realHost: SidecarHost = {
  invoke: (cmd) => invoke(cmd),
  command: (program, args, options) => Command.create(program, args, options),
}

interface PendingRequest {
  cmd: string
  resolve(data: unknown): void
  reject(reason: unknown): void
  timer: ReturnType<typeof setTimeout>
  /** Starts the request's clock again: its limit is one of silence. */
  restartClock(): void
}

const TAG = '[sidecar]'

/** The progress record and its one writer of a whole report. */
interface ProgressRecord extends EngineProgress {
  report(stage: string, progress: number, message: string): void
}

/**
 * An observable progress record whose fields read and write one shallow reference: a report of three
 * fields, which may come thousands of times a second, is one change for the views instead of three.
 */
function progressRecord(): ProgressRecord {
  const current = shallowRef<EngineProgress>({ stage: '', progress: 0, message: '' })
  const record = {
    get stage() {
      return current.value.stage
    },
    set stage(stage: string) {
      current.value = { ...current.value, stage }
    },
    get progress() {
      return current.value.progress
    },
    set progress(progress: number) {
      current.value = { ...current.value, progress }
    },
    get message() {
      return current.value.message
    },
    set message(message: string) {
      current.value = { ...current.value, message }
    },
  }
  const report = (stage: string, progress: number, message: string) => {
    current.value = { stage, progress, message }
  }
  return Object.defineProperty(record, 'report', { value: report }) as ProgressRecord
}

export class SidecarClient {
  child: EngineChild | null = null
  reqCounter = 0
  readonly pending = new Map<string, PendingRequest>()
  stdoutBuffer = ''
  readonly status: EngineStatus = reactive({ state: 'idle' as EngineState, message: '' })
  readonly progress: ProgressRecord = progressRecord()
  /**
   * The current process was started for a device query and nobody has asked it to `init` yet: without
   * an `init` it never becomes ready.
   */
  readonly lifecycle = reactive({ awaitingInit: false })
  readyTimeoutMs = READY_TIMEOUT_MS

  /** Number of the spawn whose process is current; events of any other are dropped. */
  private current = 0
  private spawns = 0
  /** Grows whenever an event of the current process sets the status. */
  private statusEvents = 0
  private readyTimer: ReturnType<typeof setTimeout> | null = null

  constructor(private readonly host: SidecarHost = realHost) {}

  get isReady(): boolean {
    return this.status.state === 'ready'
  }

  get isRunning(): boolean {
    const state = this.status.state
    return state !== 'idle' && state !== 'stopped' && state !== 'error'
  }

  async init(device?: string): Promise<void> {
    console.log(`${TAG} init called, isRunning:`, this.isRunning, 'state:', this.status.state)
    this.lifecycle.awaitingInit = false
    if (!this.isRunning) {
      const env: Record<string, string> = typeof device === 'string' && device !== '' ? { OMR_DEVICE: device } : {}
      console.log(`${TAG} spawning with env:`, env)
      await this.spawn(env)
    }
    if (this.status.state === 'ready') {
      console.log(`${TAG} already ready, skipping init`)
      return
    }
    const spawn = this.current
    try {
      await this.send('init', {})
      console.log(`${TAG} init command succeeded`)
      if (spawn === this.current) this.watchReadiness()
    } catch (reason) {
      console.error(`${TAG} init command failed:`, reason)
      this.setStatus('error', '引擎初始化失败: ' + reason)
      throw reason
    }
  }

  async detectDevices(): Promise<{ devices: InferenceDeviceInfo[] }> {
    if (!this.isRunning) {
      await this.spawn({})
      if (this.child && this.isRunning && this.status.state !== 'ready') this.lifecycle.awaitingInit = true
    }
    return (await this.send('detect_devices', {})) as { devices: InferenceDeviceInfo[] }
  }

  async prepareFiles(paths: string[]): Promise<RecognitionPage[]> {
    const data = (await this.send('prepare_files', { file_paths: paths })) as { pages: RecognitionPage[] }
    return data.pages
  }

  async recognize(imagePaths: string[], options: RecognizeOptions = {}): Promise<RecognitionResult> {
    if (this.status.state !== 'ready') throw new Error('引擎未就绪，请先初始化')
    this.progress.stage = 'recognizing'
    this.progress.progress = 0
    this.progress.message = '识别中…'
    const data = await this.send('recognize', {
      image_paths: imagePaths,
      title: options.title ?? '',
      beam_size: options.beamSize ?? 1,
    })
    this.progress.progress = 1
    this.progress.message = '识别完成'
    return data as RecognitionResult
  }

  async openInApp(path: string): Promise<void> {
    await this.send('open_in_app', { file_path: path })
  }

  async shutdown(): Promise<void> {
    if (!this.child) return
    const spawn = this.current
    try {
      await this.send('shutdown', {})
    } catch {
      // the engine may already be gone
    }
    // A start made meanwhile owns the handle and the status now.
    if (spawn !== this.current) return
    this.child = null
    this.stopReadinessWatch()
    this.lifecycle.awaitingInit = false
    this.setStatus('stopped', '已关闭')
  }

  getStorageInfo(): Promise<unknown> {
    if (!this.isRunning) return Promise.reject(new Error('sidecar 未启动'))
    return this.send('get_storage_info', {})
  }

  ping(): Promise<unknown> {
    if (!this.isRunning) return Promise.reject(new Error('sidecar 未启动'))
    return this.send('ping', {})
  }

  private setStatus(state: EngineState, message: string): void {
    this.status.state = state
    this.status.message = message
  }

  /** After an answered `init`, engine_ready must follow within the limit, or the start counts as failed. */
  private watchReadiness(): void {
    this.stopReadinessWatch()
    if (this.status.state === 'ready' || !this.child) return
    const limit = this.readyTimeoutMs
    this.readyTimer = setTimeout(() => {
      this.readyTimer = null
      if (this.status.state === 'ready' || !this.child) return
      console.error(`${TAG} engine not ready after`, limit, 'ms')
      this.setStatus('error', `引擎初始化失败: 引擎在 ${Math.round(limit / 1000)} 秒内未就绪`)
    }, limit)
  }

  private stopReadinessWatch(): void {
    if (this.readyTimer !== null) clearTimeout(this.readyTimer)
    this.readyTimer = null
  }

  private async spawn(env: Record<string, string>): Promise<void> {
    if (this.isRunning) return
    this.setStatus('spawning', '启动推理引擎…')
    this.stopReadinessWatch()
    this.lifecycle.awaitingInit = false
    const spawn = ++this.spawns
    this.current = spawn
    const isCurrent = () => this.current === spawn

    if (this.child) {
      const earlier = this.child
      try {
        await earlier.kill()
      } catch {
        // it may have ended by itself
      }
      this.child = null
    }
    this.stdoutBuffer = ''

    try {
      const modelDir = await this.host.invoke<string>('get_model_dir')
      const sidecarPath = await this.host.invoke<string>('get_sidecar_binary_path')
      const fullEnv: Record<string, string> = { ...env, OMR_MODEL_DIR: modelDir }
      console.log(`${TAG} Production mode spawn`)
      console.log(`${TAG} modelDir:`, modelDir)
      console.log(`${TAG} sidecarPath:`, sidecarPath)
      console.log(`${TAG} env:`, JSON.stringify(fullEnv))
      console.log(`${TAG} Creating command with sidecar binary path`)

      const command = this.host.command(ENGINE_PROGRAM, [], { env: fullEnv })
      console.log(`${TAG} Command created successfully`)
      let exited = false
      command.stdout.on('data', (chunk) => {
        if (isCurrent()) this.onStdout(chunk)
      })
      command.stderr.on('data', (line) => {
        if (isCurrent()) console.error('[sidecar:stderr]', line.trim())
      })
      command.on('close', (payload) => {
        if (!isCurrent()) return
        exited = true
        this.onExit(payload)
      })
      command.on('error', (text) => {
        if (isCurrent()) this.onError(text)
      })

      console.log(`${TAG} About to spawn command...`)
      const eventsBefore = this.statusEvents
      const child = await command.spawn()
      if (!isCurrent()) {
        // A later start went ahead while this one waited: this process is nobody's.
        if (!exited) void child.kill().catch(() => {})
        return
      }
      if (!exited) this.child = child
      console.log(`${TAG} 进程已启动, pid:`, child.pid)
      if (this.statusEvents === eventsBefore) this.setStatus('running', '引擎已启动，等待就绪…')
    } catch (reason) {
      console.error(`${TAG} spawn failed:`, reason)
      this.setStatus('error', '启动失败: ' + String(reason))
      throw reason
    }
  }

  private onExit(payload: TerminatedPayload): void {
    const code = payload?.code ?? null
    const signal = payload?.signal ?? null
    console.log(`${TAG} 进程退出:`, payload)
    console.log(`${TAG} Exit code:`, code, 'Signal:', signal)
    this.statusEvents++
    this.setStatus('stopped', `进程退出 (code=${code}, signal=${signal})`)
    this.child = null
    this.stopReadinessWatch()
    this.lifecycle.awaitingInit = false
    this.rejectAll('sidecar 进程已退出')
  }

  private onError(text: string): void {
    console.error(`${TAG} 进程错误:`, text)
    this.statusEvents++
    this.setStatus('error', text)
  }

  private onStdout(chunk: string): void {
    // Only the new text can end a line: a long line in many pieces is not searched again and again.
    const end = chunk.lastIndexOf('\n')
    if (end < 0) {
      this.stdoutBuffer += chunk
      return
    }
    const text = this.stdoutBuffer + chunk.slice(0, end)
    this.stdoutBuffer = chunk.slice(end + 1)
    // The facility delivers one line at a time: a text without a newline is that line, uncut.
    if (text.indexOf('\n') < 0) return this.onLine(text)
    for (const piece of text.split('\n')) this.onLine(piece)
  }

  private onLine(piece: string): void {
    const line = piece.trim()
    if (!line) return
    try {
      this.handleMessage(JSON.parse(line))
    } catch {
      console.warn(`${TAG} 非 JSON 输出:`, line)
    }
  }

  private handleMessage(message: SidecarMessage): void {
    switch (message.type) {
      case 'event':
        return this.handleEvent(message)
      case 'progress':
        this.progress.report(message.stage, message.progress, message.message)
        // Progress reports a run: a recognition that reports is working, and its clock starts again.
        for (const request of this.pending.values()) if (request.cmd === 'recognize') request.restartClock()
        return
      case 'reply': {
        const request = this.pending.get(message.id)
        if (!request) return
        this.pending.delete(message.id)
        if (message.ok === true) request.resolve(message.data)
        else request.reject(message.error ? String(message.error) : '未知错误')
        return
      }
      case 'error':
        console.error(`${TAG} 错误:`, message.error)
        return
    }
  }

  private handleEvent(message: Extract<SidecarMessage, { type: 'event' }>): void {
    switch (message.event) {
      case 'started':
        console.log(`${TAG} 已启动, PID:`, message.data?.pid)
        return
      case 'engine_loading':
        return this.eventStatus('loading', '正在加载模型…')
      case 'engine_ready':
        this.stopReadinessWatch()
        return this.eventStatus('ready', '引擎就绪')
      case 'shutting_down':
        return this.eventStatus('stopped', '已关闭')
    }
  }

  private eventStatus(state: EngineState, message: string): void {
    this.statusEvents++
    this.setStatus(state, message)
  }

  private send(cmd: string, params: Record<string, unknown> = {}, timeoutMs = REQUEST_TIMEOUT_MS): Promise<unknown> {
    const child = this.child
    if (!child) return Promise.reject('sidecar 未启动')
    const id = this.nextId()
    return new Promise((resolve, reject) => {
      // Progress only notes when the engine was last heard; the timer, when it fires, waits out the rest.
      let heardAt = performance.now()
      const expire = () => {
        const silent = performance.now() - heardAt
        if (silent < timeoutMs) {
          request.timer = setTimeout(expire, timeoutMs - silent)
          return
        }
        this.pending.delete(id)
        reject(`命令 ${cmd} 超时 (${timeoutMs}ms)`)
      }
      const request: PendingRequest = {
        cmd,
        resolve: (data) => {
          clearTimeout(request.timer)
          resolve(data)
        },
        reject: (reason) => {
          clearTimeout(request.timer)
          reject(reason)
        },
        timer: setTimeout(expire, timeoutMs),
        restartClock: () => {
          heardAt = performance.now()
        },
      }
      this.pending.set(id, request)
      child.write(JSON.stringify({ id, cmd, params }) + '\n').catch((error) => {
        if (this.pending.get(id) !== request) return
        this.pending.delete(id)
        request.reject('写入失败: ' + String(error))
      })
    })
  }

  private rejectAll(reason: string): void {
    const requests = [...this.pending.values()]
    this.pending.clear()
    for (const request of requests) request.reject(reason)
  }

  private nextId(): string {
    this.reqCounter += 1
    return `req_${this.reqCounter}`
  }
}

/** The page's one engine client. */
export const sidecarClient = new SidecarClient()
