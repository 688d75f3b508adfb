/// <reference types="vite/client" />
declare const __OMR_ACCOUNT_HOST__: string
declare const __OMR_HOME_URL__: string

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

declare module 'omr:test-hooks' {}
