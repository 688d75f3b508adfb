// The path service: base directories of the application and path arithmetic done by the host.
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
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('path.resolve_directory', path === undefined ? { directory } : { directory, path })
}

export const appDataDir = () => resolveDirectory(BaseDirectory.AppData)
export const tempDir = () => resolveDirectory(BaseDirectory.Temp)
export const downloadDir = () => resolveDirectory(BaseDirectory.Download)
export const documentDir = () => resolveDirectory(BaseDirectory.Document)
export const resourceDir = () => resolveDirectory(BaseDirectory.Resource)

export const join = (...paths: string[]) => invoke<string>('path.join', { paths })
export const resolve = (...paths: string[]) => invoke<string>('path.resolve', { paths })
export const normalize = (path: string) => invoke<string>('path.normalize', { path })
export const dirname = (path: string) => invoke<string>('path.dirname', { path })
export const extname = (path: string) => invoke<string>('path.extname', { path })
export const basename = (path: string, ext?: string) =>
  invoke<string>('path.basename', ext === undefined ? { path } : { path, ext })
export const isAbsolute = (path: string) => invoke<boolean>('path.is_absolute', { path })
