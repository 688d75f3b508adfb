// Child processes of the page: programs from the program scope, their output line by line, stdin, kill;
// run to completion; open an address with the desktop's handler.
import { Channel, invoke } from './bridge'

export interface TerminatedPayload {
  code: number | null
  signal: number | null
}

export interface SpawnOptions {
  /** Added to the application's own environment. */
  env?: Record<string, string>
}

export interface ChildOutput extends TerminatedPayload {
  stdout: string
  stderr: string
}

type ProcessEvent =
  | { event: 'Stdout' | 'Stderr' | 'Error'; payload: string }
  | { event: 'Terminated'; payload: TerminatedPayload }

type Handler<T> = (value: T) => void

class Listeners<Events extends Record<string, unknown>> {
  private handlers: { [K in keyof Events]?: Handler<Events[K]>[] } = {}

  on<K extends keyof Events>(name: K, handler: Handler<Events[K]>): this {
    ;(this.handlers[name] ??= []).push(handler)
    return this
  }

  protected emit<K extends keyof Events>(name: K, value: Events[K]): void {
    for (const handler of this.handlers[name] ?? []) handler(value)
  }
}

/** One output stream: `data` receives one line with its terminator (a long line may come in pieces). */
export class OutputStream extends Listeners<{ data: string }> {
  push(text: string): void {
    this.emit('data', text)
  }
}

/** A started process. */
export class Child {
  constructor(readonly pid: number) {}

  /** Resolves once the whole text is written; writes never interleave. */
  write(data: string): Promise<void> {
    return invoke('process.write_stdin', { pid: this.pid, buffer: data })
  }

  kill(): Promise<void> {
    return invoke('process.kill', { pid: this.pid })
  }
}

/** A program of the program scope, named by its entry, with its arguments and environment. */
export class Command extends Listeners<{ close: TerminatedPayload; error: string }> {
  readonly stdout = new OutputStream()
  readonly stderr = new OutputStream()

  private constructor(
    readonly program: string,
    readonly args: string[],
    readonly options: SpawnOptions,
  ) {
    super()
  }

  static create(program: string, args: string[] = [], options: SpawnOptions = {}): Command {
    return new Command(program, args, options)
  }

  /** Starts the program; its events then arrive in order, `close` last. */
  async spawn(): Promise<Child> {
    const channel = new Channel<ProcessEvent>((message) => {
      switch (message.event) {
        case 'Stdout':
          return this.stdout.push(message.payload)
        case 'Stderr':
          return this.stderr.push(message.payload)
        case 'Error':
          return this.emit('error', message.payload)
        case 'Terminated':
          channel.close()
          return this.emit('close', message.payload)
      }
    })
    try {
      const pid = await invoke<number>('process.spawn', {
        program: this.program,
        args: this.args,
        options: this.options,
        onEvent: channel.id,
      })
      return new Child(pid)
    } catch (error) {
      channel.close()
      throw error
    }
  }

  /** Runs the program to completion and answers its exit and whole output. */
  execute(): Promise<ChildOutput> {
    return invoke<ChildOutput>('process.run', { program: this.program, args: this.args, options: this.options })
  }
}

/** Opens a mail, telephone or web address with the desktop's handler. */
export function open(target: string): Promise<void> {
  return invoke('process.open', { path: target })
}
