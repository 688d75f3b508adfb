// Test builds only: lets the end-to-end harness reach the page's own module instances,
// e.g. `await window.__omrTest.load('engine/sidecarClient')`.
const modules = import.meta.glob([
  '../{platform,engine,account,frame,history,recognition,settings}/**/*.{ts,vue}',
  '!../**/*.test.ts',
  '!../platform/test_hooks.ts',
  // The entry script runs once, from the page itself.
  '!../frame/main.ts',
  // the score worker's own modules, which hold the engraving toolkit
  '!../recognition/{scoreEngraver,scoreWorker}.ts',
])

declare global {
  interface Window {
    __omrTest?: { load: (name: string) => Promise<unknown>; names: () => string[] }
  }
}

// Vite names the modules of this folder './x.ts' and the others '../folder/x.ts'.
const fullName = (key: string) => key.replace(/^\.\//, '../platform/')

window.__omrTest = {
  load(name: string) {
    const key = Object.keys(modules).find(
      (k) => fullName(k) === `../${name}` || fullName(k).replace(/\.(ts|vue)$/, '') === `../${name}`,
    )
    if (!key) return Promise.reject(new Error(`no module ${name}`))
    return modules[key]()
  },
  names: () => Object.keys(modules).map(fullName),
}

// The start-up benchmark reads the moment the shell shows its content (its ready mark) from the page's
// console, which test builds write to the host's output.
new MutationObserver((_, observer) => {
  if (document.body?.dataset.appReady !== 'true') return
  observer.disconnect()
  console.info('[startup] app-ready')
}).observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['data-app-ready'] })

export {}
