// Records of the engine and its line protocol.

export type EngineState = 'idle' | 'spawning' | 'running' | 'loading' | 'ready' | 'stopped' | 'error'

export interface EngineStatus {
  state: EngineState
  message: string
}

export interface EngineProgress {
  stage: string
  /** Fraction done, 0 to 1. */
  progress: number
  message: string
}

export interface SidecarRequest {
  id: string
  cmd: string
  params: Record<string, unknown>
}

export type SidecarMessage =
  | { type: 'reply'; id: string; ok: boolean; data?: unknown; error?: string }
  | { type: 'event'; event: string; data?: { pid?: number } & Record<string, unknown> }
  | { type: 'progress'; stage: string; progress: number; message: string }
  | { type: 'error'; error: string }

export interface RecognitionPage {
  id: string | number
  originalPath: string
  imagePath: string
  /** Image URL; a data: URL for the engine's own thumbnails. */
  thumbnail: string
  /** Large image URL; when absent or empty the thumbnail stands in. */
  preview?: string
}

export interface RecognitionResult {
  xml_content: string
  num_pages: number
  title: string
  composer: string
  num_systems: number
  num_measures: number
  elapsed_sec: number
}

export interface InferenceDeviceInfo {
  id: string
  name: string
  available: boolean
}

export interface RecognizeOptions {
  title?: string
  beamSize?: number
}
