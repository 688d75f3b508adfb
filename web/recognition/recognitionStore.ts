// The current job: its pages in recognition order, the last result and whether a run is under way.
// Memory only; lives as long as the page.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { RecognitionPage as PreparedPage, RecognitionResult } from '../engine/types'

/** One page of the job: the engine's page with its preview always set. */
export type RecognitionPage = Required<PreparedPage>
export type { RecognitionResult }

/**
 * Takes the page out at `from` and puts it at `to` of the shortened list (clamped to its ends);
 * equal indexes, or a `from` outside the list, change nothing.
 */
export function reorderPages<T>(pages: T[], from: number, to: number): void {
  if (from === to || from < 0 || from >= pages.length) return
  const [moved] = pages.splice(from, 1)
  pages.splice(Math.min(Math.max(to, 0), pages.length), 0, moved)
}

export const useRecognitionStore = defineStore('recognition', () => {
  const pages = ref<RecognitionPage[]>([])
  const result = ref<RecognitionResult | null>(null)
  const recognizing = ref(false)

  return {
    pages,
    result,
    recognizing,
    addPages(list: RecognitionPage[]) {
      pages.value.push(...list)
    },
    removePage(id: RecognitionPage['id']) {
      pages.value = pages.value.filter((page) => page.id !== id)
    },
    reorderPages(from: number, to: number) {
      reorderPages(pages.value, from, to)
    },
    clearPages() {
      pages.value = []
    },
    setResult(value: RecognitionResult | null) {
      result.value = value
    },
    clearAll() {
      pages.value = []
      result.value = null
      recognizing.value = false
    },
  }
})
