/// <reference types="vite/client" />
declare const __OMR_ACCOUNT_HOST__: string
declare const __OMR_HOME_URL__: string

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

declare module 'omr:test-hooks' {}

// The engraving toolkit ships without types: the parts the score renderer uses.
declare module 'verovio/wasm' {
  export interface VerovioModule {
    cwrap: (...args: unknown[]) => unknown
  }
  const createVerovioModule: (moduleArg?: Record<string, unknown>) => Promise<VerovioModule>
  export default createVerovioModule
}

declare module 'verovio/esm' {
  import type { VerovioModule } from 'verovio/wasm'
  export class VerovioToolkit {
    constructor(module: VerovioModule)
    getVersion(): string
    setOptions(options: Record<string, unknown>): void
    loadData(data: string): boolean
    getPageCount(): number
    renderToSVG(pageNo?: number, xmlDeclaration?: boolean): string
  }
}
