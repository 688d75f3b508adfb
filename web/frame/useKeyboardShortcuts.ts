// The page's keyboard shortcuts: one shared list, a document key listener, recording and storage.
import { ref } from 'vue'

export interface ShortcutModifiers {
  meta?: boolean
  ctrl?: boolean
  alt?: boolean
  shift?: boolean
}

export interface KeyboardShortcut {
  id: string
  name: string
  key: string
  modifiers: ShortcutModifiers
  enabled: boolean
  action: () => void
}

export interface ShortcutActions {
  openFiles: () => void
  startRecognition: () => void
  goBack: () => void
}

const STORAGE_KEY = 'keyboard_shortcuts'

const noAction = () => {}

const DEFAULTS = [
  { id: 'open_files', name: '打开文件', key: 'o', modifiers: { meta: true }, action: 'openFiles' },
  { id: 'start_recognition', name: '开始识别', key: 'r', modifiers: { meta: true }, action: 'startRecognition' },
  { id: 'go_back', name: '返回上一页', key: 'Escape', modifiers: {}, action: 'goBack' },
] as const

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift', 'Super'])

// Shared by every caller of useKeyboardShortcuts.
const shortcuts = ref<KeyboardShortcut[]>([])
const isRecording = ref<string | null>(null)
let listenerInstalled = false
// The web view reports the Super key as the key "Super" with metaKey false, also for the keys pressed
// while it is held: it counts as meta while held.
let superHeld = false
let lastActions: ShortcutActions | null = null

function defaults(actions: ShortcutActions | null): KeyboardShortcut[] {
  return DEFAULTS.map((d) => ({
    id: d.id,
    name: d.name,
    key: d.key,
    modifiers: { ...d.modifiers },
    enabled: true,
    action: actions ? actions[d.action] : noAction,
  }))
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function formatShortcut(shortcut: KeyboardShortcut): string {
  const parts: string[] = []
  if (shortcut.modifiers.meta) parts.push('⌘')
  if (shortcut.modifiers.ctrl) parts.push('Ctrl')
  if (shortcut.modifiers.alt) parts.push('⌥')
  if (shortcut.modifiers.shift) parts.push('⇧')
  parts.push([...shortcut.key].length === 1 ? shortcut.key.toUpperCase() : shortcut.key)
  return parts.join('')
}

function trackSuper(event: KeyboardEvent): void {
  if (event.key === 'Super') superHeld = event.type !== 'keyup'
}

const metaHeld = (event: KeyboardEvent) => event.metaKey || superHeld

function handleKeyUp(event: KeyboardEvent): void {
  trackSuper(event)
}

function releaseSuper(): void {
  superHeld = false
}

function matches(shortcut: KeyboardShortcut, event: KeyboardEvent): boolean {
  const m = shortcut.modifiers
  return (
    metaHeld(event) === !!m.meta &&
    event.ctrlKey === !!m.ctrl &&
    event.altKey === !!m.alt &&
    event.shiftKey === !!m.shift &&
    shortcut.key.toLowerCase() === event.key.toLowerCase()
  )
}

function handleKeyDown(event: KeyboardEvent): void {
  trackSuper(event)
  if (isRecording.value !== null) return
  const hit = shortcuts.value.find((s) => s.enabled && matches(s, event))
  if (!hit) return
  event.preventDefault()
  hit.action()
}

function startRecording(id: string): void {
  isRecording.value = id
}

function handleRecordKeyDown(event: KeyboardEvent): KeyboardShortcut | null {
  if (isRecording.value === null) return null
  const shortcut = shortcuts.value.find((s) => s.id === isRecording.value)
  if (!shortcut) {
    isRecording.value = null
    return null
  }
  trackSuper(event)
  if (MODIFIER_KEYS.has(event.key)) return null
  shortcut.key = event.key
  shortcut.modifiers = { meta: metaHeld(event), ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey }
  isRecording.value = null
  saveShortcuts()
  return shortcut
}

function toggleShortcut(id: string): void {
  const shortcut = shortcuts.value.find((s) => s.id === id)
  if (!shortcut) return
  shortcut.enabled = !shortcut.enabled
  saveShortcuts()
}

function resetToDefaults(): void {
  shortcuts.value = defaults(lastActions)
  saveShortcuts()
}

function saveShortcuts(): void {
  const stored = shortcuts.value.map(({ id, key, modifiers, enabled }) => ({ id, key, modifiers, enabled }))
  localStorage.setItem(STORAGE_KEY, JSON.stringify(stored))
}

function readStored(): unknown[] | null {
  const text = localStorage.getItem(STORAGE_KEY)
  if (!text) return null
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

// A stored key or modifiers of the wrong type keeps the default's, so a damaged entry cannot break matching;
// `enabled` is taken as stored and read for its truth.
function applyStored(shortcut: KeyboardShortcut, stored: Record<string, unknown>): KeyboardShortcut {
  return {
    ...shortcut,
    key: typeof stored.key === 'string' ? stored.key : shortcut.key,
    modifiers: isRecord(stored.modifiers) ? (stored.modifiers as ShortcutModifiers) : shortcut.modifiers,
    enabled: stored.enabled as boolean,
  }
}

function loadShortcuts(actions: ShortcutActions): void {
  const stored = readStored()
  shortcuts.value = defaults(actions).map((shortcut) => {
    const element = stored?.find((e) => isRecord(e) && e.id === shortcut.id)
    return element ? applyStored(shortcut, element as Record<string, unknown>) : shortcut
  })
}

function init(actions: ShortcutActions): void {
  loadShortcuts(actions)
  lastActions = actions
  if (!listenerInstalled) {
    document.addEventListener('keydown', handleKeyDown)
    document.addEventListener('keyup', handleKeyUp)
    // A key-up outside the window is never seen.
    window.addEventListener('blur', releaseSuper)
    listenerInstalled = true
  }
}

function destroy(): void {
  if (!listenerInstalled) return
  document.removeEventListener('keydown', handleKeyDown)
  document.removeEventListener('keyup', handleKeyUp)
  window.removeEventListener('blur', releaseSuper)
  releaseSuper()
  listenerInstalled = false
}

export function useKeyboardShortcuts() {
  return {
    shortcuts,
    isRecording,
    formatShortcut,
    handleKeyDown,
    handleRecordKeyDown,
    startRecording,
    toggleShortcut,
    resetToDefaults,
    saveShortcuts,
    loadShortcuts,
    init,
    destroy,
  }
}
