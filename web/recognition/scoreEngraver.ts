// The engraving toolkit itself (MusicXML to SVG). It runs in the score worker, off the page's script thread;
// unit tests call it directly.
import createVerovioModule from 'verovio/wasm'
import { VerovioToolkit } from 'verovio/esm'
import type { EngraverReply, EngraverRequest } from './scoreWorkerPort'

export interface ScoreRenderOptions {
  scale: number
  pageWidth: number
  pageHeight: number
  adjustPageHeight: boolean
  breaks: 'encoded'
}

export interface EngravedPage {
  svg: string
  pageCount: number
}

export const TIMEWISE_MESSAGE = '不支持按小节排列的 MusicXML（score-timewise），请另存为按声部排列（score-partwise）的文件后再打开'

let toolkit: VerovioToolkit | null = null

/** Creates the one toolkit; answers its version. */
export async function startToolkit(): Promise<string> {
  toolkit ??= new VerovioToolkit(await createVerovioModule())
  return toolkit.getVersion()
}

/** The text as the toolkit must see it: a leading byte-order mark would make it take the text for another format. */
export function musicXmlText(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text
}

/** Whether the text's root element is a timewise score, which the toolkit reads but lays out empty. */
export function isTimewise(text: string): boolean {
  return /^(?:\s|<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!DOCTYPE[^>]*>)*<score-timewise[\s/>]/.test(text)
}

/**
 * Loads the text afresh with the options (so they shape the layout) and engraves one page. A text the toolkit
 * cannot read gives empty markup and no pages, rather than a page of the score loaded before it.
 */
export function engrave(text: string, page: number, options: ScoreRenderOptions): EngravedPage {
  if (!toolkit) throw new Error('Verovio 未初始化，请先调用 initVerovio()')
  const xml = musicXmlText(text)
  if (isTimewise(xml)) throw new Error(TIMEWISE_MESSAGE)
  toolkit.setOptions({ ...options })
  if (!toolkit.loadData(xml)) return { svg: '', pageCount: 0 }
  return { svg: toolkit.renderToSVG(page), pageCount: toolkit.getPageCount() }
}

/** One request of the page, answered as the worker posts it back. */
export async function answer(request: EngraverRequest): Promise<EngraverReply> {
  try {
    const value =
      request.kind === 'start' ? { version: await startToolkit() } : engrave(request.musicXml, request.page, request.options)
    return { id: request.id, ok: true, value }
  } catch (error) {
    return { id: request.id, ok: false, error: error instanceof Error ? error.message : String(error) }
  }
}
