// Facts about the application itself.
import { invoke } from './bridge'

export const getVersion = () => invoke<string>('app.version')
