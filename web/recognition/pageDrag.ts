// Reordering tiles by dragging with pointer events (mouse, pen and touch alike). A press becomes a drag once
// the pointer has moved DRAG_THRESHOLD pixels; a press released before that is a click that previews the tile.
import { reactive } from 'vue'

export const DRAG_THRESHOLD = 5

export interface PressEvent {
  button: number
  clientX: number
  clientY: number
  target: EventTarget | null
}

export interface PointEvent {
  clientX: number
  clientY: number
}

export interface PageDragActions {
  reorder(from: number, to: number): void
  preview(index: number): void
  /** The index of the tile under the point, or null over anything else. */
  tileIndexAt(x: number, y: number): number | null
}

/** The nearest element at or above the point that carries data-thumb-index, read as a base-10 integer. */
export function tileIndexAtPoint(x: number, y: number): number | null {
  const tile = document.elementFromPoint(x, y)?.closest('[data-thumb-index]')
  if (!tile) return null
  const index = Number.parseInt(tile.getAttribute('data-thumb-index') ?? '', 10)
  return Number.isNaN(index) ? null : index
}

export function createPageDrag(actions: PageDragActions) {
  const state = reactive({
    pressedIndex: -1,
    pressX: 0,
    pressY: 0,
    dragMoved: false,
    isDragging: false,
    dragFromIndex: null as number | null,
    dragOverIndex: null as number | null,
  })

  function press(event: PressEvent, index: number) {
    if (event.button !== 0) return
    if (event.target instanceof Element && event.target.closest('.thumb-btn')) return
    state.pressedIndex = index
    state.pressX = event.clientX
    state.pressY = event.clientY
    state.dragMoved = false
  }

  function move(event: PointEvent) {
    if (state.pressedIndex < 0) return
    if (!state.isDragging) {
      if (Math.hypot(event.clientX - state.pressX, event.clientY - state.pressY) < DRAG_THRESHOLD) return
      state.isDragging = true
      state.dragMoved = true
      state.dragFromIndex = state.pressedIndex
      state.dragOverIndex = state.pressedIndex
    }
    const over = actions.tileIndexAt(event.clientX, event.clientY)
    if (over !== null) state.dragOverIndex = over
  }

  function release() {
    const { isDragging, dragFromIndex: from, dragOverIndex: to, dragMoved, pressedIndex } = state
    if (isDragging && from !== null && to !== null && from !== to) actions.reorder(from, to)
    else if (!dragMoved && pressedIndex >= 0) actions.preview(pressedIndex)
    state.pressedIndex = -1
    state.dragFromIndex = null
    state.dragOverIndex = null
    state.isDragging = false
  }

  return { state, press, move, release }
}
