import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

// Deployment settings come from the CMake cache through the environment of the build.
const setting = (name: string, fallback: string) => JSON.stringify(process.env[name] ?? fallback)

// Test builds expose page modules to the end-to-end harness; release builds get an empty module.
const testHooks = process.env.OMR_TEST_HOOKS === '1'
const hooksModule = fileURLToPath(new URL(testHooks ? './platform/test_hooks.ts' : './platform/no_test_hooks.ts', import.meta.url))

export default defineConfig({
  plugins: [vue()],
  base: '/',
  resolve: {
    alias: { 'omr:test-hooks': hooksModule },
  },
  define: {
    __OMR_ACCOUNT_HOST__: setting('OMR_ACCOUNT_HOST', 'account.melvar.com'),
    __OMR_HOME_URL__: setting('OMR_HOME_URL', 'https://account.melvar.com/'),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 10000,
    rolldownOptions: {
      // Groups that take only their own modules keep the entry's exports as they are.
      preserveEntrySignatures: 'allow-extension',
      output: {
        codeSplitting: {
          groups: [
            // The shared framework module that the entry names for preloading.
            { name: 'framework', test: /node_modules[\\/](@vue|vue|vue-router|pinia)[\\/]/, priority: 10 },
            // Vite's preload helper on its own, so importing it never pulls a view's chunk into the entry.
            { name: 'preload-helper', test: /vite[\\/]preload-helper/, includeDependenciesRecursively: false },
          ],
        },
      },
    },
  },
  // The score worker holds the engraving toolkit (≈ 8 MB with its WebAssembly inside) in a chunk of its own, so
  // its hash changes only with the toolkit; the worker starts with the first score viewer.
  worker: {
    format: 'es',
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: 'verovio', test: /node_modules[\\/]verovio[\\/]/, includeDependenciesRecursively: false }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
  },
})
