// A start of the toolkit that fails stays failed for the page's life and is never tried again.
import { expect, test, vi } from 'vitest'

const opened = vi.hoisted(() => vi.fn())
vi.mock('./scoreWorkerPort', () => ({
  openEngraverPort() {
    opened()
    let onFailure: (error: string) => void = () => {}
    return {
      post: () => queueMicrotask(() => onFailure('no memory for the module')),
      listen: (_reply: unknown, failure: typeof onFailure) => (onFailure = failure),
    }
  },
}))

import { initVerovio, renderScorePage, toolkitStarted } from './scoreRenderer'

const options = { scale: 50, pageWidth: 2100, pageHeight: 2970, adjustPageHeight: true, breaks: 'encoded' } as const

test('a failed start is shared by every caller and never retried', async () => {
  const first = initVerovio()
  const second = initVerovio()
  expect(second).toBe(first)
  await expect(first).rejects.toBe('no memory for the module')
  await expect(initVerovio()).rejects.toBe('no memory for the module')
  expect(opened).toHaveBeenCalledTimes(1)
  expect(toolkitStarted()).toBe(false)
  await expect(renderScorePage('<score-partwise/>', 1, options)).rejects.toThrow('Verovio 未初始化，请先调用 initVerovio()')
})
