// The settings view with its engine, stores, dialog and updater replaced: the corners a real engine rarely shows.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'

const engine = vi.hoisted(() => ({
  detectDevices: vi.fn(),
  shutdown: vi.fn(),
  init: vi.fn(),
}))
const updater = vi.hoisted(() => ({ check: vi.fn(), downloadAndInstall: vi.fn() }))
const settings = vi.hoisted(() => ({ inferenceDevice: 'cpu' as string | undefined, exportDir: '', setDevice: vi.fn(), setExportDir: vi.fn() }))
const auth = vi.hoisted(() => ({ isLoggedIn: false, user: null as Record<string, string> | null }))
const shortcutState = vi.hoisted(() => ({ handleRecordKeyDown: vi.fn() }))

vi.mock('../engine/sidecarClient', () => ({ sidecarClient: engine }))
vi.mock('../platform/updater', () => updater)
vi.mock('../platform/app', () => ({ getVersion: () => Promise.resolve('0.2.1') }))
vi.mock('../platform/dialog', () => ({ open: vi.fn() }))
vi.mock('../platform/process', () => ({ open: vi.fn(() => Promise.resolve()) }))
vi.mock('../account/authStore', () => ({ useAuthStore: () => auth }))
vi.mock('../account/settingsStore', () => ({ useSettingsStore: () => settings }))
vi.mock('../frame/useKeyboardShortcuts', () => ({
  useKeyboardShortcuts: () => ({
    shortcuts: { value: [] },
    isRecording: { value: null },
    formatShortcut: () => '',
    startRecording: vi.fn(),
    toggleShortcut: vi.fn(),
    resetToDefaults: vi.fn(),
    handleRecordKeyDown: shortcutState.handleRecordKeyDown,
  }),
}))
vi.mock('vue-router', () => ({ useRouter: () => ({ back: vi.fn() }) }))

import View from './SettingsView.vue'

const mounted: { unmount: () => void }[] = []
function mountView() {
  const wrapper = mount(View)
  mounted.push(wrapper)
  return wrapper
}
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
})

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const devices = [
  { id: 'cpu', name: 'CPU', available: true },
  { id: 'cuda', name: 'NVIDIA CUDA', available: false },
]

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  Object.assign(settings, reactive({ inferenceDevice: 'cpu', exportDir: '' }))
  Object.assign(auth, { isLoggedIn: false, user: null })
  engine.detectDevices.mockResolvedValue({ devices })
  engine.shutdown.mockResolvedValue(undefined)
  engine.init.mockResolvedValue(undefined)
})

const radios = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('input[type=radio]').map((r) => ({
    checked: (r.element as HTMLInputElement).checked,
    disabled: (r.element as HTMLInputElement).disabled,
  }))

describe('SettingsView', () => {
  it('the account box: nickname, else phone, else 已登录; phone, else 未绑定; signed out only 未登录', async () => {
    const cases = [
      { loggedIn: true, user: { wechat_nickname: '小明', phone: '138****0000' }, rows: ['账号小明', '手机号138****0000'] },
      { loggedIn: true, user: { wechat_nickname: '', phone: '138****0000' }, rows: ['账号138****0000', '手机号138****0000'] },
      { loggedIn: true, user: null, rows: ['账号已登录', '手机号未绑定'] },
      { loggedIn: false, user: { wechat_nickname: '小明' }, rows: ['未登录'] },
    ]
    for (const c of cases) {
      Object.assign(auth, { isLoggedIn: c.loggedIn, user: c.user })
      const wrapper = mountView()
      expect(wrapper.findAll('[data-box=account] .row').map((r) => r.text().replace(/\s+/g, ''))).toEqual(c.rows)
    }
  })

  it('falls back to CPU when detection fails, and a stored device not listed marks none', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    engine.detectDevices.mockRejectedValueOnce('命令 detect_devices 超时 (30000ms)')
    const failed = mountView()
    await flushPromises()
    expect(failed.findAll('label.device').map((l) => l.text())).toEqual(['CPU'])
    expect(error).toHaveBeenCalledWith('设备检测失败:', '命令 detect_devices 超时 (30000ms)')

    settings.inferenceDevice = 'mps'
    const listed = mountView()
    await flushPromises()
    expect(radios(listed)).toEqual([
      { checked: false, disabled: false },
      { checked: false, disabled: true },
    ])
  })

  /** The view with a device just chosen, so the restart hint shows; alerts go to `alert`. */
  async function viewWithHint() {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const alert = vi.fn()
    window.alert = alert
    const wrapper = mountView()
    await flushPromises()
    await wrapper.findAll('input[type=radio]')[0].trigger('change')
    return { wrapper, alert }
  }

  it('a failed restart alerts and keeps the hint; a second press while restarting does nothing', async () => {
    const { wrapper, alert } = await viewWithHint()
    expect(settings.setDevice).toHaveBeenCalledWith('cpu')
    const init = deferred<void>()
    engine.init.mockReturnValueOnce(init.promise)
    const button = () => wrapper.find('.hint button')
    await button().trigger('click')
    await button().trigger('click')
    expect(button().text()).toBe('重启中…')
    expect(engine.shutdown).toHaveBeenCalledTimes(1)
    init.reject('sidecar 进程已退出')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('重启引擎失败: sidecar 进程已退出')
    expect(wrapper.find('.hint').text()).toContain('设备变更将在下次启动引擎时生效')
    expect(button().text()).toBe('立即重启')
  })

  it.each([
    ['a text', '命令 init 超时 (30000ms)', '重启引擎失败: 命令 init 超时 (30000ms)'],
    ['an error object', new Error('引擎未就绪，请先初始化'), '重启引擎失败: Error: 引擎未就绪，请先初始化'],
  ])('a restart failing with %s alerts its own text', async (_, reason, shown) => {
    const { wrapper, alert } = await viewWithHint()
    engine.init.mockRejectedValueOnce(reason)
    await wrapper.find('.hint button').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith(shown)
  })

  it('update check: texts for errors and up-to-date; an earlier check finishing late does not overwrite a later one', async () => {
    const wrapper = mountView()
    await flushPromises()
    const button = wrapper.find('[data-box=about] .update button')
    const status = () => wrapper.find('.status').exists() ? wrapper.find('.status').text() : ''

    updater.check.mockRejectedValueOnce('检查更新失败: 无法连接更新服务器')
    await button.trigger('click')
    await flushPromises()
    expect(status()).toBe('检查更新失败')

    updater.check.mockRejectedValueOnce(new Error('network down'))
    await button.trigger('click')
    await flushPromises()
    expect(status()).toBe('network down')

    const install = deferred<void>()
    updater.check.mockResolvedValueOnce({ id: 1, currentVersion: '0.2.1', version: '0.3.0' })
    updater.downloadAndInstall.mockReturnValueOnce(install.promise)
    await button.trigger('click')
    await flushPromises()
    expect(status()).toBe('发现新版本 0.3.0，正在下载安装…')
    updater.check.mockResolvedValueOnce({ id: 2, currentVersion: '0.2.1', version: '0.2.1' })
    await button.trigger('click')
    await flushPromises()
    expect(status()).toBe('已是最新版本')
    install.resolve()
    await flushPromises()
    expect(status()).toBe('已是最新版本')
  })

  it('leaving during detection adds no key listener', async () => {
    const detection = deferred<{ devices: typeof devices }>()
    engine.detectDevices.mockReturnValueOnce(detection.promise)
    const wrapper = mount(View)
    await flushPromises()
    wrapper.unmount()
    detection.resolve({ devices })
    await flushPromises()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(shortcutState.handleRecordKeyDown).not.toHaveBeenCalled()

    const shown = mountView()
    await flushPromises()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(shortcutState.handleRecordKeyDown).toHaveBeenCalledTimes(1)
    mounted.splice(mounted.indexOf(shown), 1)
    shown.unmount()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(shortcutState.handleRecordKeyDown).toHaveBeenCalledTimes(1)
  })
})
