import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Deployment settings come from the CMake cache through the environment of the build.
const setting = (name: string, fallback: string) => JSON.stringify(process.env[name] ?? fallback)

export default defineConfig({
  plugins: [vue()],
  base: '/',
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
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
  },
})
