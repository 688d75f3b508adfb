import { beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { SETTINGS_KEY, useSettingsStore } from './settingsStore'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

const stored = () => localStorage.getItem(SETTINGS_KEY)

describe('loading', () => {
  test.each([
    ['nothing stored', null, 'cpu', ''],
    ['an empty text', '', 'cpu', ''],
    ['a text that is not JSON', '{oops', 'cpu', ''],
    ['JSON that is no record', '[1,2]', 'cpu', ''],
    ['JSON null', 'null', 'cpu', ''],
    ['a full record', '{"inferenceDevice":"cuda","exportDir":"/m"}', 'cuda', '/m'],
    ['a record without the device', '{"exportDir":"/m"}', undefined, '/m'],
    ['a record without the directory', '{"inferenceDevice":"mps"}', 'mps', undefined],
    ['a device the engine no longer lists', '{"inferenceDevice":"tpu","exportDir":""}', 'tpu', ''],
  ])('%s', (_, text, device, dir) => {
    if (text !== null) localStorage.setItem(SETTINGS_KEY, text)
    const settings = useSettingsStore()
    expect(settings.inferenceDevice).toBe(device)
    expect(settings.exportDir).toBe(dir)
    expect(stored()).toBe(text) // nothing written at load
  })
})

describe('saving', () => {
  test('every change writes both fields in their order, with nothing else', () => {
    localStorage.setItem(SETTINGS_KEY, '{"exportDir":"/a","inferenceDevice":"cpu","extra":1}')
    const settings = useSettingsStore()
    settings.setDevice('cuda')
    expect(stored()).toBe('{"inferenceDevice":"cuda","exportDir":"/a"}')
    settings.setExportDir('')
    expect(stored()).toBe('{"inferenceDevice":"cuda","exportDir":""}')
  })

  test('an unset device stays out of the text', () => {
    localStorage.setItem(SETTINGS_KEY, '{"exportDir":"/a"}')
    useSettingsStore().setExportDir('/b')
    expect(stored()).toBe('{"exportDir":"/b"}')
  })

  test('a text that was not JSON is overwritten by the first change', () => {
    localStorage.setItem(SETTINGS_KEY, 'garbage')
    useSettingsStore().setDevice('mps')
    expect(stored()).toBe('{"inferenceDevice":"mps","exportDir":""}')
  })

  test('a failed write reaches the caller after the value has changed', () => {
    const settings = useSettingsStore()
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => settings.setDevice('cuda')).toThrow('full')
    expect(settings.inferenceDevice).toBe('cuda')
    setItem.mockRestore()
  })
})
