// The result view's ways in, its save and open-in-editor, and Back.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

const fakes = vi.hoisted(() => {
  const state = {
    files: new Map<string, string>(),
    written: [] as { path: string; text: string; options?: unknown }[],
    records: [] as Record<string, unknown>[],
    history: [] as Record<string, unknown>[],
    failWrite: null as string | null,
    failAdd: null as string | null,
    saveAnswer: null as string | null,
    saveOptions: [] as unknown[],
    recognize: vi.fn(),
    openInApp: vi.fn(),
  }
  return Object.assign(state, {
    async readTextFile(path: string) {
      if (!state.files.has(path)) throw `文件不存在: ${path}`
      return state.files.get(path) as string
    },
    async writeTextFile(path: string, text: string, options?: unknown) {
      if (state.failWrite) throw state.failWrite
      state.written.push({ path, text, options })
    },
  })
})
vi.mock('../engine/sidecarClient', () => ({
  sidecarClient: {
    progress: reactive({ stage: '', progress: 0, message: '' }),
    recognize: fakes.recognize,
    openInApp: fakes.openInApp,
  },
}))
vi.mock('../history/historyStore', () => ({
  addHistoryRecord: async (record: Record<string, unknown>) => {
    if (fakes.failAdd) throw fakes.failAdd
    fakes.records.push(record)
  },
  listHistory: async () => fakes.history,
  readTextFile: fakes.readTextFile,
  writeTextFile: fakes.writeTextFile,
}))
vi.mock('../history/historyFiles', () => ({
  platformHistoryFiles: {
    appDataDir: async () => '/data',
    join: async (...parts: string[]) => parts.join('/'),
    exists: async () => true,
    mkdir: async () => {},
    readTextFile: fakes.readTextFile,
    writeTextFile: (path: string, text: string) => fakes.writeTextFile(path, text),
    writeFile: async () => {},
  },
}))
vi.mock('../platform/dialog', () => ({
  save: async (options: unknown) => (fakes.saveOptions.push(options), fakes.saveAnswer),
}))
vi.mock('../platform/path', () => ({
  BaseDirectory: { Temp: 'temp' },
  appDataDir: async () => '/data',
  tempDir: async () => '/tmp/omr',
  join: async (...parts: string[]) => parts.join('/'),
}))

import ResultView from './ResultView.vue'
import { useRecognitionStore, type RecognitionPage, type RecognitionResult } from './recognitionStore'

const page = (n: number): RecognitionPage => ({ id: `p${n}`, originalPath: '', imagePath: `/prep/${n}.png`, thumbnail: `asset://t${n}.png`, preview: '' })
const result: RecognitionResult = { xml_content: '<score-partwise/>', num_pages: 2, title: '小夜曲', composer: '佚名', num_systems: 3, num_measures: 12, elapsed_sec: 2.25 }
const mounted: { unmount(): void }[] = []

async function mountView(query: Record<string, string> = {}) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['recognize', 'history', 'result'].map((name) => ({ path: `/${name}`, name, component: name === 'result' ? ResultView : { template: '<div />' } })),
  })
  await router.push({ name: 'recognize' })
  await router.push({ name: 'result', query })
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router], stubs: { ScoreViewer: { props: ['musicXml'], template: '<div class="viewer-stub">{{ musicXml }}</div>' } } } })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, router }
}
const meta = (wrapper: { findAll(css: string): { text(): string }[] }) => wrapper.findAll('.result-meta dd').map((d) => d.text())

beforeEach(() => {
  setActivePinia(createPinia())
  Object.assign(fakes, { files: new Map(), written: [], records: [], history: [], failWrite: null, failAdd: null, saveAnswer: null, saveOptions: [] })
  fakes.recognize.mockReset()
  fakes.openInApp.mockReset()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  vi.restoreAllMocks()
})

describe('records that could not be kept', () => {
  test.each([
    ['a successful run', () => fakes.recognize.mockResolvedValue(result), null],
    ['a failed run', () => fakes.recognize.mockRejectedValue('模型推理失败'), '识别失败: 模型推理失败'],
  ])('%s says so in one line; its result and save stay usable', async (_, run, runError) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = useRecognitionStore()
    store.addPages([page(1), page(2)])
    run()
    fakes.failAdd = '写入失败: 只读文件系统'
    const { wrapper } = await mountView()
    expect(wrapper.find('.history-error').text()).toBe('历史记录保存失败: 写入失败: 只读文件系统')
    expect(wrapper.find('.error-box').exists() ? wrapper.find('.error-box .error').text() : null).toBe(runError)
    if (runError) return
    expect(meta(wrapper)).toEqual(['小夜曲', '佚名', '3', '12', '2.25s'])
    fakes.saveAnswer = '/home/u/小夜曲.musicxml'
    const saveButton = wrapper.findAll('.action-buttons button')[0]
    expect(saveButton.attributes('disabled')).toBeUndefined()
    await saveButton.trigger('click')
    await flushPromises()
    expect(fakes.written.at(-1)).toMatchObject({ path: '/home/u/小夜曲.musicxml', text: '<score-partwise/>' })
  })

  test('with an export directory set, the save dialog proposes the file there', async () => {
    localStorage.setItem('melvar-omr-settings', JSON.stringify({ inferenceDevice: 'cpu', exportDir: '/home/u/导出' }))
    const store = useRecognitionStore()
    store.addPages([page(1)])
    store.setResult(result)
    const { wrapper } = await mountView()
    await wrapper.findAll('.action-buttons button')[0].trigger('click')
    await flushPromises()
    localStorage.clear()
    expect(fakes.saveOptions.at(-1)).toMatchObject({ defaultPath: '/home/u/导出/小夜曲.musicxml' })
  })
})

describe('ways in', () => {
  test('a run of the held pages shows its result and records each page; Back goes to the recognize view', async () => {
    const store = useRecognitionStore()
    store.addPages([page(1), page(2)])
    fakes.recognize.mockResolvedValue(result)
    const { wrapper, router } = await mountView()
    expect(fakes.recognize).toHaveBeenCalledWith(['/prep/1.png', '/prep/2.png'])
    expect(meta(wrapper)).toEqual(['小夜曲', '佚名', '3', '12', '2.25s'])
    expect(wrapper.find('.viewer-stub').text()).toBe('<score-partwise/>')
    expect(fakes.records.map((r) => r.imagePath)).toEqual(['/prep/1.png', '/prep/2.png'])
    expect(wrapper.findAll('.source-thumb').map((i) => i.attributes('src'))).toEqual(['asset://t1.png', 'asset://t2.png'])
    await wrapper.find('.back-btn').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('recognize')
    expect([store.pages, store.result, store.recognizing]).toEqual([[], null, false])
  })

  test('a run whose view is left by Back still records the pages it was started with', async () => {
    const store = useRecognitionStore()
    store.addPages([page(1), page(2)])
    let answer!: (value: RecognitionResult) => void
    fakes.recognize.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const { wrapper } = await mountView()
    expect(wrapper.find('.progress-label').text()).toBe('识别中…')
    await wrapper.find('.back-btn').trigger('click')
    answer(result)
    await flushPromises()
    expect(fakes.records.map((r) => r.imagePath)).toEqual(['/prep/1.png', '/prep/2.png'])
    expect([store.pages, store.recognizing]).toEqual([[], false])
  })

  test('a held result is shown without a run; no pages and no record leads back to the recognize view', async () => {
    const store = useRecognitionStore()
    store.addPages([page(1)])
    store.setResult({ ...result, title: '', composer: '' })
    const { wrapper } = await mountView()
    expect(fakes.recognize).not.toHaveBeenCalled()
    expect(meta(wrapper).slice(0, 2)).toEqual(['(未识别)', '(未识别)'])

    store.clearAll()
    const { router } = await mountView()
    expect(router.currentRoute.value.name).toBe('recognize')
  })

  test.each([
    ['found', [{ id: 'r1', title: '旧曲', composer: '某人', systemCount: 2, measureCount: 8, duration: 1.5 }], ['旧曲', '某人', '2', '8', '1.5s']],
    ['not among the newest records', [], ['(未识别)', '(未识别)', '0', '0', '0s']],
  ])('a reopened record %s shows its score', async (_name, history, shown) => {
    fakes.history = history
    fakes.files.set('/data/history/r1.musicxml', '<old/>')
    const { wrapper, router } = await mountView({ historyId: 'r1', imagePath: '/x.png', musicXmlPath: '/data/history/r1.musicxml' })
    expect(meta(wrapper)).toEqual(shown)
    expect(wrapper.find('.viewer-stub').text()).toBe('<old/>')
    expect(fakes.recognize).not.toHaveBeenCalled()
    await wrapper.find('.back-btn').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('history')
  })

  test('a record whose file cannot be read shows why; one without a path shows what the store holds', async () => {
    const { wrapper } = await mountView({ historyId: 'r1', musicXmlPath: '/data/history/gone.musicxml' })
    expect(wrapper.find('.error-box .error').text()).toBe('加载历史记录失败: 文件不存在: /data/history/gone.musicxml')

    useRecognitionStore().setResult(result)
    const held = await mountView({ historyId: 'r2', musicXmlPath: '' })
    expect(meta(held.wrapper)[0]).toBe('小夜曲')
    expect(held.router.currentRoute.value.name).toBe('result')
  })
})

describe('save and open in the editor', () => {
  async function withResult(title = '小夜曲') {
    const store = useRecognitionStore()
    store.addPages([page(1)])
    store.setResult({ ...result, title })
    return mountView()
  }
  const button = (wrapper: Awaited<ReturnType<typeof mountView>>['wrapper'], label: string) =>
    wrapper.findAll('.action-buttons button').find((b) => b.text() === label)!

  test.each([
    ['小夜曲', '小夜曲.musicxml'],
    ['', '乐谱.musicxml'],
    ['a/b: c', 'a/b: c.musicxml'],
  ])('a title of "%s" proposes %s', async (title, proposed) => {
    const { wrapper } = await withResult(title)
    await button(wrapper, '保存 MusicXML').trigger('click')
    await flushPromises()
    expect(fakes.saveOptions).toEqual([{ filters: [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }], defaultPath: proposed }])
    expect(fakes.written).toEqual([])
  })

  test('a chosen path gets the MusicXML; a refused write shows why', async () => {
    const { wrapper } = await withResult()
    fakes.saveAnswer = '/home/u/曲.musicxml'
    await button(wrapper, '保存 MusicXML').trigger('click')
    await flushPromises()
    expect(fakes.written).toEqual([{ path: '/home/u/曲.musicxml', text: '<score-partwise/>', options: undefined }])
    expect(wrapper.find('.error-box').exists()).toBe(false)
    fakes.failWrite = '路径不在允许范围内'
    await button(wrapper, '保存 MusicXML').trigger('click')
    await flushPromises()
    expect(wrapper.find('.error-box .error').text()).toBe('保存失败: 路径不在允许范围内')
  })

  test('each opening writes its own temporary copy and hands that very path to the engine', async () => {
    const { wrapper } = await withResult()
    // Later than the handlers' attachment, which the framework compares event times with.
    const t = Date.now() + 60_000
    const now = vi.spyOn(Date, 'now')
    for (const ms of [t + 1000, t + 2000]) {
      now.mockReturnValue(ms)
      await button(wrapper, '用 MuseScore 打开').trigger('click')
      await flushPromises()
    }
    expect(fakes.written).toEqual([
      { path: `omr_export_${t + 1000}.musicxml`, text: '<score-partwise/>', options: { baseDir: 'temp' } },
      { path: `omr_export_${t + 2000}.musicxml`, text: '<score-partwise/>', options: { baseDir: 'temp' } },
    ])
    expect(fakes.openInApp.mock.calls).toEqual([[`/tmp/omr/omr_export_${t + 1000}.musicxml`], [`/tmp/omr/omr_export_${t + 2000}.musicxml`]])
    fakes.openInApp.mockRejectedValue('文件不存在: /tmp/omr/x')
    await button(wrapper, '用 MuseScore 打开').trigger('click')
    await flushPromises()
    expect(wrapper.find('.error-box .error').text()).toBe('打开失败: 文件不存在: /tmp/omr/x')
  })
})
