// The page's side of the score worker: a start that fails stays failed for the page's life and is never tried
// again; a worker that dies fails what waits for it and everything asked after.
import { expect, test, vi } from 'vitest'

const worker = vi.hoisted(() => ({
  opened: 0,
  posted: [] as { id: number; kind: string }[],
  startFails: true,
  reply: (_reply: unknown) => {},
  fail: (_error: string) => {},
}))
vi.mock('./scoreWorkerPort', () => ({
  openEngraverPort() {
    worker.opened++
    return {
      post(request: { id: number; kind: string }) {
        worker.posted.push(request)
        if (request.kind !== 'start') return
        queueMicrotask(() =>
          worker.startFails ? worker.fail('no memory for the module') : worker.reply({ id: request.id, ok: true, value: { version: '6.3.0' } }),
        )
      },
      listen(onReply: typeof worker.reply, onFailure: typeof worker.fail) {
        worker.reply = onReply
        worker.fail = onFailure
      },
    }
  },
}))

const options = { scale: 50, pageWidth: 2100, pageHeight: 2970, adjustPageHeight: true, breaks: 'encoded' } as const

test('a failed start is shared by every caller and never retried', async () => {
  const { initVerovio, renderScorePage, toolkitStarted } = await import('./scoreRenderer')
  const first = initVerovio()
  const second = initVerovio()
  expect(second).toBe(first)
  await expect(first).rejects.toBe('no memory for the module')
  await expect(initVerovio()).rejects.toBe('no memory for the module')
  expect(worker.opened).toBe(1)
  expect(toolkitStarted()).toBe(false)
  await expect(renderScorePage('<score-partwise/>', 1, options)).rejects.toThrow('Verovio 未初始化，请先调用 initVerovio()')
})

test('a worker that dies fails the page it was laying out and answers nothing more', async () => {
  vi.resetModules()
  Object.assign(worker, { opened: 0, posted: [], startFails: false })
  const { initVerovio, renderScorePage } = await import('./scoreRenderer')
  await initVerovio()
  const pending = renderScorePage('<score-partwise/>', 1, options)
  worker.fail('out of memory')
  await expect(pending).rejects.toBe('out of memory')
  await expect(renderScorePage('<score-partwise/>', 2, options)).rejects.toBe('out of memory')
  expect(worker.posted.map((r) => r.kind)).toEqual(['start', 'render'])
})
