// The file facility: every path is checked by the host against the granted scopes and the dialog picks.
import { invoke } from './bridge'
import type { BaseDirectory } from './path'

export interface FileOptions {
  /** A relative path is joined to this directory first. */
  baseDir?: BaseDirectory
}

export interface MkdirOptions extends FileOptions {
  /** Create missing parents too; an existing directory is then no error. */
  recursive?: boolean
}

export interface OpenOptions extends FileOptions {
  write?: boolean
  append?: boolean
  create?: boolean
  truncate?: boolean
}

function target(path: string, options?: FileOptions): Record<string, unknown> {
  return options?.baseDir ? { path, baseDir: options.baseDir } : { path }
}

/** Replaces the file's whole content with the text as UTF-8; creates the file when missing. */
export function writeTextFile(path: string, text: string, options?: FileOptions): Promise<void> {
  return invoke('fs.write_text_file', target(path, options), text)
}

/** Replaces the file's whole content with the bytes; creates the file when missing. */
export function writeFile(path: string, bytes: Uint8Array, options?: FileOptions): Promise<void> {
  return invoke('fs.write_file', target(path, options), bytes)
}

export function readTextFile(path: string, options?: FileOptions): Promise<string> {
  return invoke<string>('fs.read_text_file', target(path, options))
}

export function exists(path: string, options?: FileOptions): Promise<boolean> {
  return invoke<boolean>('fs.exists', target(path, options))
}

export function mkdir(path: string, options?: MkdirOptions): Promise<void> {
  return invoke('fs.mkdir', { ...target(path, options), recursive: options?.recursive ?? false })
}

/** A file opened for writing: what is written appears at the path only when the handle is closed. */
export class FileHandle {
  constructor(readonly rid: number) {}

  write(bytes: Uint8Array): Promise<number> {
    return invoke<number>('fs.write', { rid: this.rid }, bytes)
  }

  close(): Promise<void> {
    return invoke('resources.close', { rid: this.rid })
  }
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  const { baseDir, ...flags } = options
  return new FileHandle(await invoke<number>('fs.open', { ...target(path, { baseDir }), options: flags }))
}
