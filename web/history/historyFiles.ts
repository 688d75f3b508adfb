// The files seam of the history: what the history store and the run's record writers read and write
// through. The platform's by default; an in-memory fake in unit tests.
import * as fs from '../platform/fs'
import * as path from '../platform/path'

export interface HistoryFiles {
  appDataDir(): Promise<string>
  join(...parts: string[]): Promise<string>
  exists(path: string): Promise<boolean>
  mkdir(path: string, options: { recursive: boolean }): Promise<void>
  readTextFile(path: string): Promise<string>
  writeTextFile(path: string, text: string): Promise<void>
  writeFile(path: string, bytes: Uint8Array): Promise<void>
}

export const platformHistoryFiles: HistoryFiles = {
  appDataDir: () => path.appDataDir(),
  join: (...parts) => path.join(...parts),
  exists: (p) => fs.exists(p),
  mkdir: (p, options) => fs.mkdir(p, options),
  readTextFile: (p) => fs.readTextFile(p),
  writeTextFile: (p, text) => fs.writeTextFile(p, text),
  writeFile: (p, bytes) => fs.writeFile(p, bytes),
}
