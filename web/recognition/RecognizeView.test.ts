// What the recognize view shows and allows, for the sign-in state, the engine status and the store.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

const fakes = vi.hoisted(() => ({
  auth: { isLoggedIn: true },
  status: { state: 'ready', message: '' },
  prepareFiles: (_paths: string[]): Promise<unknown[]> => Promise.resolve([]),
  open: (_options: unknown): Promise<string[] | null> => Promise.resolve(null),
  opened: [] as string[],
}))
vi.mock('../account/authStore', () => ({ useAuthStore: () => fakes.auth }))
vi.mock('../engine/sidecarClient', () => ({
  sidecarClient: { status: fakes.status, prepareFiles: (paths: string[]) => fakes.prepareFiles(paths) },
}))
vi.mock('../platform/dialog', () => ({ open: (options: unknown) => fakes.open(options) }))
vi.mock('../platform/process', () => ({ open: (url: string) => (fakes.opened.push(url), Promise.resolve()) }))

import RecognizeView from './RecognizeView.vue'
import { useRecognitionStore, type RecognitionPage, type RecognitionResult } from './recognitionStore'

const page = (n: number): RecognitionPage => ({ id: `p${n}`, originalPath: `/in/${n}.png`, imagePath: `/prep/${n}.png`, thumbnail: `data:,${n}`, preview: `data:,${n}` })
const result = (title: string): RecognitionResult => ({ xml_content: '<s/>', num_pages: 1, title, composer: '', num_systems: 1, num_measures: 1, elapsed_sec: 1 })

const mounted: { unmount(): void }[] = []

async function mountView() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/recognize', name: 'recognize', component: RecognizeView },
      { path: '/result', name: 'result', component: { template: '<div />' } },
    ],
  })
  await router.push('/recognize')
  const retryEngine = vi.fn()
  const wrapper = mount(RecognizeView, { global: { plugins: [router], provide: { retryEngine } }, attachTo: document.body })
  mounted.push(wrapper)
  return { wrapper, router, retryEngine }
}

beforeEach(() => {
  setActivePinia(createPinia())
  fakes.auth = reactive({ isLoggedIn: true })
  Object.assign(fakes.status, { state: 'ready', message: '' })
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

interface Given {
  loggedIn: boolean
  state: string
  pages: number
  result: boolean | string
  message?: string
}

describe('the block shown', () => {
  test.each<[string, Given, string, string]>([
    ['signed out', { loggedIn: false, state: 'ready', pages: 2, result: true }, '.login-prompt', '请先登录以使用识别功能'],
    ['a held result, even with a failed engine', { loggedIn: true, state: 'error', pages: 2, result: true }, '.previous-result-banner', '已有识别结果小夜曲 · 2 页'],
    ['a held result without a title', { loggedIn: true, state: 'ready', pages: 1, result: '' }, '.previous-result-banner', '未命名乐曲 · 1 页'],
    ['a result without pages is no previous result', { loggedIn: true, state: 'ready', pages: 0, result: true }, '.empty-state', '尚未选择文件'],
    ['a failed engine', { loggedIn: true, state: 'error', pages: 0, result: false, message: '' }, '.engine-loading', '⚠引擎启动失败重试'],
    ['a failed engine with its message', { loggedIn: true, state: 'error', pages: 0, result: false, message: '启动失败: 无权限' }, '.engine-loading', '启动失败: 无权限'],
    ['an engine still loading', { loggedIn: true, state: 'loading', pages: 1, result: false, message: '正在加载模型…' }, '.engine-loading', '正在加载模型…'],
    ['a stopped engine without a message', { loggedIn: true, state: 'stopped', pages: 1, result: false }, '.engine-loading', '⚠引擎已停止重试'],
    ['an engine that exited', { loggedIn: true, state: 'stopped', pages: 0, result: false, message: '进程退出 (code=null, signal=9)' }, '.engine-loading', '⚠进程退出 (code=null, signal=9)重试'],
    ['a ready engine with pages', { loggedIn: true, state: 'ready', pages: 3, result: false }, '.thumbnail-grid', '添加更多'],
  ])('%s', async (_name, given, block, text) => {
    const store = useRecognitionStore()
    store.addPages(Array.from({ length: given.pages }, (_, i) => page(i + 1)))
    if (given.result !== false) store.setResult(result(given.result === true ? '小夜曲' : given.result))
    fakes.auth.isLoggedIn = given.loggedIn
    Object.assign(fakes.status, { state: given.state, message: given.message ?? '' })
    const { wrapper } = await mountView()
    const shown = ['.login-prompt', '.previous-result-banner', '.engine-loading', '.recognize-section'].filter((c) => wrapper.find(c).exists())
    expect(shown).toHaveLength(1)
    expect(wrapper.find(block).text().replace(/\s+/g, '')).toContain(text.replace(/\s+/g, ''))
  })
})

test('the mount logs the page count and the result', async () => {
  const store = useRecognitionStore()
  store.addPages([page(1), page(2)])
  store.setResult(result('小夜曲'))
  await mountView()
  expect(console.log).toHaveBeenCalledWith('[RecognizeView] mounted, pages:', 2, store.result)
})

test('the start button counts the pages and is enabled only while signed in, ready and not loading files', async () => {
  const store = useRecognitionStore()
  store.addPages([page(1), page(2), page(3)])
  const { wrapper, router } = await mountView()
  const start = () => wrapper.find('.btn.wide')
  expect(start().text()).toBe('开始识别（3 页）')
  expect(start().attributes('disabled')).toBeUndefined()

  let prepared!: (pages: unknown[]) => void
  fakes.open = () => Promise.resolve(['/in/4.png'])
  fakes.prepareFiles = () => new Promise((resolve) => (prepared = resolve))
  await wrapper.find('.thumbnail-add').trigger('click')
  await flushPromises()
  expect(wrapper.find('.loading-files').text()).toBe('加载文件中…')
  expect(start().attributes('disabled')).toBeDefined()
  prepared([{ id: 'p4', originalPath: '/in/4.png', imagePath: '/prep/4.png', thumbnail: 'data:,4', extra: 1 }])
  await flushPromises()
  expect(store.pages.at(-1)).toEqual({ id: 'p4', originalPath: '/in/4.png', imagePath: '/prep/4.png', thumbnail: 'data:,4', preview: 'data:,4' })
  expect(start().text()).toBe('开始识别（4 页）')

  await start().trigger('click')
  await flushPromises()
  expect(router.currentRoute.value.name).toBe('result')
  expect([store.recognizing, store.result, store.pages.length]).toEqual([true, null, 4])
})

test('removing the last page brings back the empty panel; a failed preparation keeps the pages and shows why', async () => {
  const store = useRecognitionStore()
  store.addPages([page(1)])
  const { wrapper } = await mountView()
  fakes.open = () => Promise.resolve(['/in/2.png'])
  fakes.prepareFiles = () => Promise.reject('命令 prepare_files 超时 (30000ms)')
  await wrapper.find('.thumbnail-add').trigger('click')
  await flushPromises()
  expect(wrapper.find('.error').text()).toBe('加载文件失败: 命令 prepare_files 超时 (30000ms)')
  expect(store.pages).toHaveLength(1)

  fakes.open = () => Promise.resolve(null)
  await wrapper.find('.thumbnail-add').trigger('click')
  await flushPromises()
  expect(wrapper.find('.error').exists()).toBe(true)

  await wrapper.find('.thumb-btn-danger').trigger('click')
  expect(wrapper.find('.empty-state').exists()).toBe(true)
  expect(wrapper.find('.btn.wide').exists()).toBe(false)
})

test('the shortcuts: open files when work can start or nothing is held; start only when work can start', async () => {
  const opened = vi.fn(() => Promise.resolve(null))
  fakes.open = opened
  fakes.auth.isLoggedIn = false
  Object.assign(fakes.status, { state: 'idle' })
  const { router } = await mountView()
  window.dispatchEvent(new Event('shortcut:openFiles'))
  expect(opened).toHaveBeenCalledTimes(1)
  expect(opened).toHaveBeenCalledWith({ multiple: true, filters: [{ name: '乐谱文件', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'tiff', 'pdf'] }] })

  useRecognitionStore().addPages([page(1)])
  window.dispatchEvent(new Event('shortcut:openFiles'))
  window.dispatchEvent(new Event('shortcut:startRecognition'))
  await flushPromises()
  expect(opened).toHaveBeenCalledTimes(1)
  expect(router.currentRoute.value.name).toBe('recognize')

  fakes.auth.isLoggedIn = true
  Object.assign(fakes.status, { state: 'ready' })
  window.dispatchEvent(new Event('shortcut:openFiles'))
  window.dispatchEvent(new Event('shortcut:startRecognition'))
  await flushPromises()
  expect(opened).toHaveBeenCalledTimes(2)
  expect(router.currentRoute.value.name).toBe('result')
})

test('a click on a tile previews it; the backdrop and the close button close it, the image does not', async () => {
  useRecognitionStore().addPages([page(1), page(2)])
  const { wrapper } = await mountView()
  const tile = wrapper.findAll('.thumbnail-item')[1]
  await tile.trigger('pointerdown', { button: 0, clientX: 10, clientY: 10 })
  document.dispatchEvent(new Event('pointerup'))
  await flushPromises()
  const overlay = () => document.body.querySelector('.preview-overlay') as HTMLElement | null
  expect(overlay()?.parentElement).toBe(document.body)
  expect(overlay()?.querySelector('img')?.getAttribute('src')).toBe('data:,2')
  overlay()!.querySelector<HTMLElement>('.preview-img')!.click()
  await flushPromises()
  expect(overlay()).not.toBeNull()
  overlay()!.click()
  await flushPromises()
  expect(overlay()).toBeNull()
})

test('"登录" opens the sign-in page with the desktop client and no mode', async () => {
  fakes.auth.isLoggedIn = false
  const { wrapper } = await mountView()
  await wrapper.find('.login-prompt button').trigger('click')
  expect(fakes.opened.at(-1)).toBe(`https://${__OMR_ACCOUNT_HOST__}/desktop-auth?client=desktop`)
})

test('"重试" hands a failed engine to the shell', async () => {
  Object.assign(fakes.status, { state: 'error', message: '' })
  const { wrapper, retryEngine } = await mountView()
  await wrapper.find('.btn-retry').trigger('click')
  expect(retryEngine).toHaveBeenCalledTimes(1)
})
