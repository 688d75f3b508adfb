// The page's line to the score worker. The worker comes from our own assets, and the toolkit with it.
import type { EngravedPage, ScoreRenderOptions } from './scoreEngraver'

export type EngraverAsk =
  | { kind: 'start' }
  | { kind: 'render'; musicXml: string; page: number; options: ScoreRenderOptions }

export type EngraverRequest = EngraverAsk & { id: number }

export type EngraverReply =
  | { id: number; ok: true; value: { version: string } | EngravedPage }
  | { id: number; ok: false; error: string }

export interface EngraverPort {
  post(request: EngraverRequest): void
  /** Replies in the order of the requests; `onFailure` when the worker itself fails (it cannot load, or it died). */
  listen(onReply: (reply: EngraverReply) => void, onFailure: (error: string) => void): void
}

export function openEngraverPort(): EngraverPort {
  const worker = new Worker(new URL('./scoreWorker.ts', import.meta.url), { type: 'module', name: 'score' })
  return {
    post: (request) => worker.postMessage(request),
    listen(onReply, onFailure) {
      worker.onmessage = (event: MessageEvent<EngraverReply>) => onReply(event.data)
      worker.onerror = (event) => {
        event.preventDefault()
        onFailure(event.message || '排版线程无法启动')
      }
      worker.onmessageerror = () => onFailure('排版线程的回复无法读取')
    },
  }
}
