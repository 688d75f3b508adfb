// A start of the toolkit that fails stays failed for the page's life and is never tried again.
import { expect, test, vi } from 'vitest'

const factory = vi.hoisted(() => vi.fn(() => Promise.reject(new Error('no memory for the module'))))
vi.mock('verovio/wasm', () => ({ default: factory }))

import { getToolkit, initVerovio, renderScorePage } from './scoreRenderer'

test('a failed start is shared by every caller and never retried', async () => {
  const first = initVerovio()
  const second = initVerovio()
  expect(second).toBe(first)
  await expect(first).rejects.toThrow('no memory for the module')
  await expect(initVerovio()).rejects.toThrow('no memory for the module')
  expect(factory).toHaveBeenCalledTimes(1)
  expect(() => getToolkit()).toThrow('Verovio 未初始化，请先调用 initVerovio()')
  expect(() => renderScorePage('<score-partwise/>')).toThrow('Verovio 未初始化，请先调用 initVerovio()')
})
