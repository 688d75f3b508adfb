// User settings: the inference device and the export directory, kept in local storage.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { join } from '../platform/path'

export const SETTINGS_KEY = 'melvar-omr-settings'

export interface AppSettings {
  inferenceDevice: string
  exportDir: string
}

const DEFAULTS: AppSettings = { inferenceDevice: 'cpu', exportDir: '' }

/** The stored record taken whole (no merge with the defaults), or the defaults. Writes nothing. */
export function loadSettings(): Partial<AppSettings> {
  let text: string | null
  try {
    text = localStorage.getItem(SETTINGS_KEY)
  } catch {
    return { ...DEFAULTS }
  }
  if (!text) return { ...DEFAULTS }
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { ...DEFAULTS }
  }
  // Never written by this store; the page starts with the defaults.
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULTS }
  return value as Partial<AppSettings>
}

/** Writes the two fields in their order; an unset field is left out. A failed write reaches the caller. */
export function saveSettings(settings: Partial<AppSettings>): void {
  // JSON.stringify leaves out undefined fields
  const record = { inferenceDevice: settings.inferenceDevice, exportDir: settings.exportDir }
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(record))
}

/** Where a save dialog proposes the file `name`: in the export directory when one is set. */
export async function proposedSavePath(name: string): Promise<string> {
  const dir = loadSettings().exportDir
  return typeof dir === 'string' && dir !== '' ? join(dir, name) : name
}

export const useSettingsStore = defineStore('settings', () => {
  const loaded = loadSettings()
  const inferenceDevice = ref<string | undefined>(loaded.inferenceDevice)
  const exportDir = ref<string | undefined>(loaded.exportDir)

  function setDevice(device: string): void {
    inferenceDevice.value = device
    saveSettings({ inferenceDevice: device, exportDir: exportDir.value })
  }

  function setExportDir(dir: string): void {
    exportDir.value = dir
    saveSettings({ inferenceDevice: inferenceDevice.value, exportDir: dir })
  }

  return { inferenceDevice, exportDir, setDevice, setExportDir }
})
