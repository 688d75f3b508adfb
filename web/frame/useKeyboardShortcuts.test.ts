import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest'

type Composable = typeof import('./useKeyboardShortcuts')

// The composable keeps its state at module level: each test takes a fresh module.
let mod: Composable
let actions: { openFiles: Mock<() => void>; startRecognition: Mock<() => void>; goBack: Mock<() => void> }

beforeEach(async () => {
  localStorage.clear()
  vi.resetModules()
  mod = await import('./useKeyboardShortcuts')
  actions = { openFiles: vi.fn<() => void>(), startRecognition: vi.fn<() => void>(), goBack: vi.fn<() => void>() }
})

afterEach(() => mod.useKeyboardShortcuts().destroy())

function press(key: string, mods: { meta?: boolean; ctrl?: boolean; alt?: boolean; shift?: boolean } = {}) {
  const event = new KeyboardEvent('keydown', {
    key,
    metaKey: !!mods.meta,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    bubbles: true,
    cancelable: true,
  })
  document.body.dispatchEvent(event)
  return event
}

function ran() {
  return Object.entries(actions)
    .filter(([, fn]) => fn.mock.calls.length > 0)
    .map(([name, fn]) => `${name}×${fn.mock.calls.length}`)
}

function stored() {
  const text = localStorage.getItem('keyboard_shortcuts')
  return text === null ? null : JSON.parse(text)
}

describe('matching', () => {
  test.each([
    ['meta+o', 'o', { meta: true }, ['openFiles×1']],
    ['meta+r', 'r', { meta: true }, ['startRecognition×1']],
    ['Escape', 'Escape', {}, ['goBack×1']],
    ['meta+shift+o needs shift released', 'O', { meta: true, shift: true }, []],
    ['upper-case O under caps lock', 'O', { meta: true }, ['openFiles×1']],
    ['ctrl+o is not meta+o', 'o', { ctrl: true }, []],
    ['meta+ctrl+o has an extra modifier', 'o', { meta: true, ctrl: true }, []],
    ['o alone', 'o', {}, []],
    ['shift+Escape', 'Escape', { shift: true }, []],
  ])('%s', (_name, key, mods, expected) => {
    mod.useKeyboardShortcuts().init(actions)
    const event = press(key, mods)
    expect(ran()).toEqual(expected)
    expect(event.defaultPrevented).toBe(expected.length > 0)
  })

  test('a disabled entry lets a later entry with the same binding run', () => {
    localStorage.setItem(
      'keyboard_shortcuts',
      JSON.stringify([
        { id: 'open_files', key: 'o', modifiers: { meta: true }, enabled: false },
        { id: 'start_recognition', key: 'o', modifiers: { meta: true }, enabled: true },
      ]),
    )
    mod.useKeyboardShortcuts().init(actions)
    press('o', { meta: true })
    expect(ran()).toEqual(['startRecognition×1'])
  })

  test('only the first of two enabled entries with one binding runs', () => {
    localStorage.setItem(
      'keyboard_shortcuts',
      JSON.stringify([{ id: 'start_recognition', key: 'o', modifiers: { meta: true }, enabled: true }]),
    )
    mod.useKeyboardShortcuts().init(actions)
    press('o', { meta: true })
    expect(ran()).toEqual(['openFiles×1'])
  })

  test('the shortcuts act while a text field has the focus', () => {
    mod.useKeyboardShortcuts().init(actions)
    const input = document.createElement('input')
    document.body.append(input)
    input.focus()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(ran()).toEqual(['goBack×1'])
    input.remove()
  })

  test('a change in one caller takes effect for the shared listener', () => {
    mod.useKeyboardShortcuts().init(actions)
    mod.useKeyboardShortcuts().toggleShortcut('go_back')
    press('Escape')
    expect(ran()).toEqual([])
  })
})

// The web view's Super key: the key "Super" with metaKey false, on its own press and on the keys pressed with it.
describe('the Super key counts as meta', () => {
  const up = (key: string) => document.body.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true }))
  test.each([
    ['Super held, o', [['down', 'Super'], ['down', 'o']], ['openFiles×1']],
    ['Super held, r', [['down', 'Super'], ['down', 'r']], ['startRecognition×1']],
    ['Super released, then o', [['down', 'Super'], ['up', 'Super'], ['down', 'o']], []],
    ['Super held, Escape needs meta released', [['down', 'Super'], ['down', 'Escape']], []],
    ['the window lost the focus while Super was held', [['down', 'Super'], ['blur', ''], ['down', 'o']], []],
    ['Super alone runs nothing', [['down', 'Super']], []],
  ])('%s', (_name, steps, expected) => {
    mod.useKeyboardShortcuts().init(actions)
    for (const [kind, key] of steps) {
      if (kind === 'down') press(key)
      else if (kind === 'up') up(key)
      else window.dispatchEvent(new Event('blur'))
    }
    expect(ran()).toEqual(expected)
  })

  test.each([
    ['Super with k records meta and k, shown as ⌘K', ['Super', 'k'], { key: 'k', meta: true, text: '⌘K' }],
    ['Super with shift and K', ['Super', 'Shift', 'K'], { key: 'K', meta: true, text: '⌘⇧K' }],
  ])('recording: %s', (_name, keys, want) => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('open_files')
    let entry = null
    for (const key of keys) {
      // The page's document listener sees each press first, then the settings view's recorder.
      const event = press(key, { shift: keys.includes('Shift') && key !== 'Super' })
      entry = s.handleRecordKeyDown(event)
      if (key !== keys.at(-1)) expect(entry).toBeNull()
    }
    expect(entry!.key).toBe(want.key)
    expect(entry!.modifiers.meta).toBe(want.meta)
    expect(s.formatShortcut(entry!)).toBe(want.text)
    expect(stored()[0].modifiers).toEqual({ meta: true, ctrl: false, alt: false, shift: want.text.includes('⇧') })
    up('Super')
    press(want.key, { shift: want.text.includes('⇧') })
    expect(ran()).toEqual([])
    press('Super')
    press(want.key, { shift: want.text.includes('⇧') })
    expect(ran()).toEqual(['openFiles×1'])
  })
})

describe('formatShortcut', () => {
  test.each([
    [{ meta: true }, 'o', '⌘O'],
    [{ meta: true }, 'r', '⌘R'],
    [{}, 'Escape', 'Escape'],
    [{ ctrl: true, shift: true }, 'k', 'Ctrl⇧K'],
    [{ meta: true, ctrl: true, alt: true, shift: true }, 'F5', '⌘Ctrl⌥⇧F5'],
    [{ alt: false }, 'é', 'É'],
  ])('%o %s → %s', (modifiers, key, text) => {
    const { formatShortcut } = mod.useKeyboardShortcuts()
    expect(formatShortcut({ id: 'x', name: 'x', key, modifiers, enabled: true, action: () => {} })).toBe(text)
  })
})

describe('recording', () => {
  test('shift alone keeps the recording open; the next key records the shift flag and the key as reported', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('open_files')
    expect(s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'Shift', shiftKey: true }))).toBeNull()
    expect(s.isRecording.value).toBe('open_files')
    const entry = s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'K', shiftKey: true }))
    expect(entry).toMatchObject({ id: 'open_files', key: 'K' })
    expect(s.isRecording.value).toBeNull()
    expect(localStorage.getItem('keyboard_shortcuts')).toBe(
      '[{"id":"open_files","key":"K","modifiers":{"meta":false,"ctrl":false,"alt":false,"shift":true},"enabled":true},' +
        '{"id":"start_recognition","key":"r","modifiers":{"meta":true},"enabled":true},' +
        '{"id":"go_back","key":"Escape","modifiers":{},"enabled":true}]',
    )
    press('K', { shift: true })
    expect(ran()).toEqual(['openFiles×1'])
  })

  test.each(['Meta', 'Control', 'Alt', 'Shift', 'Super'])('%s alone records nothing', (key) => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('go_back')
    expect(s.handleRecordKeyDown(new KeyboardEvent('keydown', { key }))).toBeNull()
    expect(s.isRecording.value).toBe('go_back')
    expect(stored()).toBeNull()
  })

  test('Escape is recorded like any other key, not a cancel', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('start_recognition')
    const entry = s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(entry).toMatchObject({
      id: 'start_recognition',
      key: 'Escape',
      modifiers: { meta: false, ctrl: false, alt: false, shift: false },
    })
    expect(s.isRecording.value).toBeNull()
    expect(stored()[1]).toEqual(entry && { id: entry.id, key: entry.key, modifiers: entry.modifiers, enabled: true })
  })

  test('while recording, a key that would match runs nothing', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('go_back')
    const event = press('o', { meta: true })
    expect(ran()).toEqual([])
    expect(event.defaultPrevented).toBe(false)
  })

  test('without a recording, or for an unknown id, nothing is recorded', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    expect(s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'x' }))).toBeNull()
    s.startRecording('no_such_entry')
    expect(s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'x' }))).toBeNull()
    expect(s.isRecording.value).toBeNull()
    expect(stored()).toBeNull()
  })
})

describe('loading', () => {
  const defaults = [
    { id: 'open_files', key: 'o', modifiers: { meta: true }, enabled: true },
    { id: 'start_recognition', key: 'r', modifiers: { meta: true }, enabled: true },
    { id: 'go_back', key: 'Escape', modifiers: {}, enabled: true },
  ]

  test.each([
    ['nothing stored', null],
    ['an empty text', ''],
    ['text that is not JSON', '{not json'],
    ['JSON that is not an array', '{"id":"open_files","key":"x"}'],
    ['JSON null', 'null'],
    ['an empty array', '[]'],
    ['elements that are not records', '[null, 3, "go_back", ["open_files"]]'],
  ])('%s gives the defaults and writes nothing', (_name, text) => {
    if (text !== null) localStorage.setItem('keyboard_shortcuts', text)
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    expect(s.shortcuts.value.map(({ id, key, modifiers, enabled }) => ({ id, key, modifiers, enabled }))).toEqual(
      defaults,
    )
    expect(s.shortcuts.value.map((e) => e.name)).toEqual(['打开文件', '开始识别', '返回上一页'])
    expect(localStorage.getItem('keyboard_shortcuts')).toBe(text)
  })

  test('known ids take their stored bindings, an unknown id is ignored, a missing id keeps its default', () => {
    const text = JSON.stringify([
      { id: 'macro', key: 'm', modifiers: {}, enabled: true },
      { id: 'start_recognition', key: 'F5', modifiers: { ctrl: true }, enabled: false },
      { id: 'open_files', key: 'p', modifiers: { meta: false, ctrl: true, alt: false, shift: false }, enabled: true },
      { id: 'open_files', key: 'q', modifiers: {}, enabled: true },
    ])
    localStorage.setItem('keyboard_shortcuts', text)
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    expect(s.shortcuts.value.map(({ id, key, modifiers, enabled }) => ({ id, key, modifiers, enabled }))).toEqual([
      { id: 'open_files', key: 'p', modifiers: { meta: false, ctrl: true, alt: false, shift: false }, enabled: true },
      { id: 'start_recognition', key: 'F5', modifiers: { ctrl: true }, enabled: false },
      defaults[2],
    ])
    expect(localStorage.getItem('keyboard_shortcuts')).toBe(text)
    press('p', { ctrl: true })
    press('m')
    press('F5', { ctrl: true })
    press('Escape')
    expect(ran()).toEqual(['openFiles×1', 'goBack×1'])
  })

  test('a stored key or modifiers of the wrong type keeps the default for that field', () => {
    localStorage.setItem(
      'keyboard_shortcuts',
      JSON.stringify([{ id: 'go_back', key: 7, modifiers: 'shift', enabled: true }]),
    )
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    expect(s.shortcuts.value[2]).toMatchObject(defaults[2])
    press('Escape')
    expect(ran()).toEqual(['goBack×1'])
  })

  test.each([
    ['"no"', { enabled: 'no' }, 'no', true],
    ['1', { enabled: 1 }, 1, true],
    ['0', { enabled: 0 }, 0, false],
    ['null', { enabled: null }, null, false],
    ['nothing', {}, undefined, false],
  ])('a stored enabled of %s is taken as it is', (_, field, held, runs) => {
    localStorage.setItem('keyboard_shortcuts', JSON.stringify([{ id: 'go_back', key: 'Escape', modifiers: {}, ...field }]))
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    expect(s.shortcuts.value[2].enabled).toBe(held)
    press('Escape')
    expect(ran()).toEqual(runs ? ['goBack×1'] : [])
  })
})

describe('toggle and reset', () => {
  test('toggling switches an entry off and on and saves each time', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.toggleShortcut('open_files')
    expect(stored()[0].enabled).toBe(false)
    press('o', { meta: true })
    s.toggleShortcut('open_files')
    expect(stored()[0].enabled).toBe(true)
    press('o', { meta: true })
    expect(ran()).toEqual(['openFiles×1'])
  })

  test('toggling an unknown id changes and writes nothing', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.toggleShortcut('no_such_entry')
    expect(stored()).toBeNull()
    expect(s.shortcuts.value.every((e) => e.enabled)).toBe(true)
  })

  test('reset restores and stores the defaults bound to the last actions', () => {
    localStorage.setItem(
      'keyboard_shortcuts',
      JSON.stringify([{ id: 'open_files', key: 'x', modifiers: {}, enabled: false }]),
    )
    const s = mod.useKeyboardShortcuts()
    s.init({ openFiles: vi.fn<() => void>(), startRecognition: vi.fn<() => void>(), goBack: vi.fn<() => void>() })
    s.init(actions)
    s.resetToDefaults()
    expect(localStorage.getItem('keyboard_shortcuts')).toBe(
      '[{"id":"open_files","key":"o","modifiers":{"meta":true},"enabled":true},' +
        '{"id":"start_recognition","key":"r","modifiers":{"meta":true},"enabled":true},' +
        '{"id":"go_back","key":"Escape","modifiers":{},"enabled":true}]',
    )
    press('o', { meta: true })
    expect(ran()).toEqual(['openFiles×1'])
  })

  test('a recording does not alter the defaults that a later reset restores', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.startRecording('open_files')
    s.handleRecordKeyDown(new KeyboardEvent('keydown', { key: 'z', altKey: true }))
    s.resetToDefaults()
    expect(s.shortcuts.value[0]).toMatchObject({ key: 'o', modifiers: { meta: true } })
  })

  test('a failing write reaches the caller', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    try {
      expect(() => s.toggleShortcut('go_back')).toThrow('QuotaExceededError')
    } finally {
      spy.mockRestore()
    }
  })
})

describe('listener', () => {
  test('no key reacts before init', () => {
    mod.useKeyboardShortcuts()
    press('Escape')
    expect(mod.useKeyboardShortcuts().shortcuts.value).toEqual([])
    expect(ran()).toEqual([])
  })

  test('init twice installs one listener; destroy removes it until the next init', () => {
    const s = mod.useKeyboardShortcuts()
    s.init(actions)
    s.init(actions)
    press('Escape')
    expect(ran()).toEqual(['goBack×1'])
    s.destroy()
    s.destroy()
    press('Escape')
    expect(ran()).toEqual(['goBack×1'])
    expect(s.shortcuts.value).toHaveLength(3)
    s.init(actions)
    press('Escape')
    expect(ran()).toEqual(['goBack×2'])
  })

  test('a second init rebinds the actions and reloads the stored form', () => {
    const s = mod.useKeyboardShortcuts()
    s.init({ openFiles: vi.fn<() => void>(), startRecognition: vi.fn<() => void>(), goBack: vi.fn<() => void>() })
    localStorage.setItem('keyboard_shortcuts', JSON.stringify([{ id: 'go_back', key: 'b', modifiers: {}, enabled: true }]))
    s.init(actions)
    press('b')
    expect(ran()).toEqual(['goBack×1'])
  })
})
