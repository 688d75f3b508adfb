// The path service: base directories of the application and joining paths, done by the host.
import { invoke } from './bridge'

/** Base directories, as the host names them. */
export const BaseDirectory = {
  AppData: 'appData',
  AppCache: 'appCache',
  AppConfig: 'appConfig',
  Temp: 'temp',
  Download: 'download',
  Document: 'document',
  Resource: 'resource',
  Home: 'home',
} as const
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory]

/** The directory itself, or `path` resolved against it. */
function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('path.resolve_directory', path === undefined ? { directory } : { directory, path })
}

export const appDataDir = () => resolveDirectory(BaseDirectory.AppData)
export const tempDir = () => resolveDirectory(BaseDirectory.Temp)

export const join = (...paths: string[]) => invoke<string>('path.join', { paths })
