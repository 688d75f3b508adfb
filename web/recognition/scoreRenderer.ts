// The page's side of the one engraving toolkit: the toolkit lives in the score worker, started once and
// shared by every score viewer; the page's script thread only sends texts and receives pages.
import { openEngraverPort, type EngraverAsk, type EngraverPort, type EngraverReply } from './scoreWorkerPort'
import type { EngravedPage, ScoreRenderOptions } from './scoreEngraver'

export type { EngravedPage, ScoreRenderOptions }

let port: EngraverPort | null = null
let started = false
let pendingStart: Promise<void> | null = null
let nextId = 1
// A worker that failed (it could not load, or it died) answers nothing more: later requests fail with its text.
let workerFailure: string | null = null
// Waiting requests by id; a failed worker fails them all with its text.
const waiting = new Map<number, { resolve: (value: unknown) => void; reject: (error: string) => void }>()

function onReply(reply: EngraverReply) {
  const request = waiting.get(reply.id)
  if (!request) return
  waiting.delete(reply.id)
  if (reply.ok) request.resolve(reply.value)
  else request.reject(reply.error)
}

function onFailure(error: string) {
  workerFailure ??= error
  for (const request of waiting.values()) request.reject(error)
  waiting.clear()
}

function ask<T>(request: EngraverAsk): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    if (workerFailure) return reject(workerFailure)
    const id = nextId++
    waiting.set(id, { resolve: resolve as (value: unknown) => void, reject })
    port!.post({ ...request, id })
  })
}

/** Starts the toolkit once; every caller awaits the same start, and a failed start stays failed. */
export function initVerovio(): Promise<void> {
  if (started) return Promise.resolve()
  if (pendingStart) return pendingStart
  pendingStart = (async () => {
    port = openEngraverPort()
    port.listen(onReply, onFailure)
    const { version } = await ask<{ version: string }>({ kind: 'start' })
    started = true
    console.log('[verovio] 初始化完成, 版本:', version)
  })()
  return pendingStart
}

export function toolkitStarted(): boolean {
  return started
}

/**
 * Engraves one page in the worker: the text is loaded afresh with the options, so they shape the layout.
 * Rejects with a plain text when the toolkit cannot engrave it or the worker fails.
 */
export async function renderScorePage(musicXml: string, page: number, options: ScoreRenderOptions): Promise<EngravedPage> {
  if (!started) throw new Error('Verovio 未初始化，请先调用 initVerovio()')
  console.log('[verovio] loadData, XML 长度:', musicXml.length)
  const engraved = await ask<EngravedPage>({ kind: 'render', musicXml, page, options })
  console.log('[verovio] loadData 完成, 页数:', engraved.pageCount)
  console.log('[verovio] renderToSVG 结果长度:', engraved.svg.length)
  return engraved
}
