// Records every run in the history: the run's MusicXML, one thumbnail file per page and one record per page.
import type { HistoryFiles } from '../history/historyFiles'
import type { HistoryRecord } from '../history/historyStore'
import type { RecognitionPage, RecognitionResult } from './recognitionStore'

/** What the writers need: the history's files and its store. */
export interface RunHistoryDeps {
  files: HistoryFiles
  addHistoryRecord(record: HistoryRecord): Promise<void>
  uuid(): string
  now(): number
}

/** The bytes after the first comma of a data: URL, read as base64. */
function decodeDataUrl(url: string): Uint8Array {
  const binary = atob(url.slice(url.indexOf(',') + 1))
  return Uint8Array.from(binary, (c) => c.charCodeAt(0))
}

/** Copies the keys in the given order, leaving out those without a value. */
function ordered(fields: Record<string, unknown>): HistoryRecord {
  const record: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(fields)) if (value !== undefined) record[key] = value
  return record as unknown as HistoryRecord
}

const historyDirectory = async (deps: RunHistoryDeps) => deps.files.join(await deps.files.appDataDir(), 'history')

async function ensureDirectory(deps: RunHistoryDeps, dir: string) {
  if (!(await deps.files.exists(dir))) await deps.files.mkdir(dir, { recursive: true })
}

/** Writes the page's thumbnail file when its thumbnail is a data: URL; answers what the record points at. */
async function thumbnailPath(deps: RunHistoryDeps, dir: string, id: string, page: RecognitionPage): Promise<string> {
  if (!page.thumbnail.startsWith('data:')) return page.thumbnail
  const path = await deps.files.join(dir, `${id}_thumb.png`)
  await deps.files.writeFile(path, decodeDataUrl(page.thumbnail))
  return path
}

async function writeSuccess(deps: RunHistoryDeps, pages: RecognitionPage[], result: RecognitionResult, t0: number) {
  console.log('[ResultView] saveToHistory called')
  const duration = (deps.now() - t0) / 1000
  const dir = await historyDirectory(deps)
  const runId = deps.uuid()
  const musicXmlPath = await deps.files.join(dir, `${runId}.musicxml`)
  console.log('[ResultView] Creating history directory:', dir)
  await ensureDirectory(deps, dir)
  console.log('[ResultView] Writing MusicXML file:', musicXmlPath)
  await deps.files.writeTextFile(musicXmlPath, result.xml_content)
  for (const [index, page] of pages.entries()) {
    const first = index === 0
    const id = first ? runId : deps.uuid()
    const record = ordered({
      id,
      createdAt: deps.now(),
      imagePath: page.imagePath,
      thumbnailPath: await thumbnailPath(deps, dir, id, page),
      musicXmlPath: first ? musicXmlPath : undefined,
      status: 'success',
      title: result.title,
      composer: result.composer,
      systemCount: result.num_systems,
      measureCount: result.num_measures,
      duration: first ? duration : undefined,
    })
    console.log('[ResultView] Saving recognition record:', id)
    await deps.addHistoryRecord(record)
    console.log('[ResultView] Record saved successfully')
  }
  console.log('[ResultView] saveToHistory completed successfully')
}

async function writeFailure(deps: RunHistoryDeps, pages: RecognitionPage[], t0: number, errorMessage: string) {
  const duration = (deps.now() - t0) / 1000
  const dir = await historyDirectory(deps)
  await ensureDirectory(deps, dir)
  for (const page of pages) {
    const id = deps.uuid()
    await deps.addHistoryRecord(
      ordered({
        id,
        createdAt: deps.now(),
        imagePath: page.imagePath,
        thumbnailPath: await thumbnailPath(deps, dir, id, page),
        status: 'failed',
        errorMessage,
        duration,
      }),
    )
  }
}

/** A successful run: its MusicXML and one record per page. Answers the failure, logged, or null. */
export async function saveToHistory(deps: RunHistoryDeps, pages: RecognitionPage[], result: RecognitionResult, t0: number) {
  try {
    await writeSuccess(deps, pages, result, t0)
    return null
  } catch (error) {
    console.error('[ResultView] Failed to save history:', error)
    return error
  }
}

/** A failed run: one failed record per page and no MusicXML. Answers the failure, logged, or null. */
export async function saveFailedHistory(deps: RunHistoryDeps, pages: RecognitionPage[], t0: number, errorMessage: string) {
  try {
    await writeFailure(deps, pages, t0, errorMessage)
    return null
  } catch (error) {
    console.error('Failed to save failed history:', error)
    return error
  }
}
