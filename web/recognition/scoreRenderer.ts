// The page's one engraving toolkit (MusicXML to SVG), started once and shared by every score viewer.
import createVerovioModule from 'verovio/wasm'
import { VerovioToolkit } from 'verovio/esm'

export interface ScoreRenderOptions {
  scale: number
  pageWidth: number
  pageHeight: number
  adjustPageHeight: boolean
  breaks: 'encoded'
}

let toolkit: VerovioToolkit | null = null
let pendingStart: Promise<void> | null = null
// The toolkit keeps its previous score when a text cannot be read: remember that no score is loaded.
let loadFailed = false

/** Starts the toolkit once; every caller awaits the same start, and a failed start stays failed. */
export function initVerovio(): Promise<void> {
  if (toolkit) return Promise.resolve()
  if (pendingStart) return pendingStart
  pendingStart = (async () => {
    const module = await createVerovioModule()
    const created = new VerovioToolkit(module)
    toolkit = created
    console.log('[verovio] 初始化完成, 版本:', created.getVersion())
  })()
  return pendingStart
}

export function getToolkit(): VerovioToolkit {
  if (!toolkit) throw new Error('Verovio 未初始化，请先调用 initVerovio()')
  return toolkit
}

/**
 * Loads the text afresh (so the options last set shape the layout) and engraves one page.
 * A text the toolkit cannot read gives empty markup rather than a page of the score loaded before it.
 */
export function renderScorePage(musicXml: string, page = 1): string {
  const tk = getToolkit()
  console.log('[verovio] loadData, XML 长度:', musicXml.length)
  loadFailed = !tk.loadData(musicXml)
  console.log('[verovio] loadData 完成, 页数:', getScorePageCount())
  const svg = loadFailed ? '' : tk.renderToSVG(page)
  console.log('[verovio] renderToSVG 结果长度:', svg.length)
  return svg
}

export function getScorePageCount(): number {
  const tk = getToolkit()
  return loadFailed ? 0 : tk.getPageCount()
}

export function setScoreOptions(options: ScoreRenderOptions): void {
  getToolkit().setOptions({ ...options })
}
