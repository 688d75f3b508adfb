// Facts about the application itself.
import { invoke } from './bridge'

export const getVersion = () => invoke<string>('app.version')
export const getName = () => invoke<string>('app.name')
export const getIdentifier = () => invoke<string>('app.identifier')
export const getShellVersion = () => invoke<string>('app.shell_version')
