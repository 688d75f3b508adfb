import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { computed, defineComponent, h, inject, reactive, ref } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

// Fakes for the shell's neighbours; every call lands in one ordered log.
const hoisted = vi.hoisted(() => ({ log: [] as string[] }))
const log = hoisted.log

function deferred<T = void>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const fake = vi.hoisted(() => ({
  token: null as null | { value: string | null },
  user: null as null | { value: unknown },
  fetchMe: null as unknown as () => Promise<void>,
  fetchMeGate: null as null | (() => Promise<void>),
  focusHandler: null as null | ((event: { payload: boolean }) => void),
  listenGate: null as null | (() => Promise<void>),
  unlisten: null as unknown as () => void,
  status: null as unknown as { state: string; message: string },
  lifecycle: null as unknown as { awaitingInit: boolean },
  init: null as unknown as (device: string) => Promise<void>,
  device: 'cpu' as string | undefined,
}))

vi.mock('../account/authStore', async () => {
  const { ref, computed, reactive } = await import('vue')
  fake.token = ref<string | null>(null)
  fake.user = ref<unknown>(null)
  const store = reactive({
    token: fake.token,
    user: fake.user,
    isLoggedIn: computed(() => !!fake.token!.value),
    fetchMe: (...args: []) => fake.fetchMe(...args),
  })
  return { useAuthStore: () => store }
})

vi.mock('../account/settingsStore', () => ({
  useSettingsStore: () => ({
    get inferenceDevice() {
      return fake.device
    },
  }),
}))

vi.mock('../account/useDeepLink', () => ({
  useDeepLink: () => {
    hoisted.log.push('useDeepLink')
    return { handleUrl: () => {} }
  },
}))

vi.mock('../account/AccountArea.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      props: { menuOpen: Boolean },
      emits: ['update:menuOpen', 'show-onboarding'],
      setup(props, { emit }) {
        return () =>
          h('div', { class: 'account-area' }, [
            h('div', { class: 'user-profile-trigger', onClick: () => emit('update:menuOpen', !props.menuOpen) }),
            props.menuOpen
              ? h('div', { class: 'user-menu-popup' }, [
                  h('div', { class: 'menu-item guide', onClick: () => emit('show-onboarding') }),
                ])
              : null,
          ])
      },
    }),
  }
})

vi.mock('../engine/sidecarClient', async () => {
  const { reactive } = await import('vue')
  fake.status = reactive({ state: 'idle', message: '' })
  fake.lifecycle = reactive({ awaitingInit: false })
  return {
    sidecarClient: {
      status: fake.status,
      lifecycle: fake.lifecycle,
      init: (device: string) => fake.init(device),
    },
  }
})

vi.mock('../platform/event', () => ({
  listen: async (event: string, handler: (event: { payload: boolean }) => void) => {
    hoisted.log.push(`listen ${event}`)
    await fake.listenGate?.()
    fake.focusHandler = handler
    hoisted.log.push('listen registered')
    return () => fake.unlisten()
  },
}))

vi.mock('./useKeyboardShortcuts', async (importOriginal) => {
  const real = await importOriginal<typeof import('./useKeyboardShortcuts')>()
  return {
    useKeyboardShortcuts: () => {
      const s = real.useKeyboardShortcuts()
      return {
        ...s,
        init: (actions: Parameters<typeof s.init>[0]) => {
          hoisted.log.push('shortcuts.init')
          s.init(actions)
        },
        destroy: () => {
          hoisted.log.push('shortcuts.destroy')
          s.destroy()
        },
      }
    },
  }
})

import AppShell from './AppShell.vue'

const Stub = (name: string) => defineComponent({ name, render: () => h('section', { class: `${name}-view` }) })

let router: Router
let wrapper: VueWrapper | null = null
let engineStarts: string[]

beforeEach(async () => {
  log.length = 0
  localStorage.clear()
  delete document.body.dataset.appReady
  fake.token!.value = null
  fake.user!.value = null
  fake.device = 'cpu'
  fake.status.state = 'idle'
  fake.status.message = ''
  fake.lifecycle.awaitingInit = false
  fake.fetchMeGate = null
  fake.listenGate = null
  fake.focusHandler = null
  fake.unlisten = () => log.push('unlisten')
  fake.fetchMe = async () => {
    log.push('fetchMe')
    await fake.fetchMeGate?.()
    log.push('fetchMe done')
  }
  engineStarts = []
  fake.init = async (device) => {
    fake.lifecycle.awaitingInit = false
    engineStarts.push(device)
    log.push(`init ${device}`)
  }
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', redirect: '/recognize' },
      { path: '/recognize', name: 'recognize', component: Stub('recognize') },
      { path: '/history', name: 'history', component: Stub('history') },
      { path: '/result', name: 'result', component: Stub('result') },
      { path: '/settings', name: 'settings', component: Stub('settings') },
    ],
  })
  await router.push('/')
  await router.isReady()
  vi.spyOn(console, 'log').mockImplementation((...args) => log.push(`log ${args.map(String).join(' ')}`))
  vi.spyOn(console, 'error').mockImplementation((...args) => log.push(`error ${args.map(String).join(' ')}`))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

function mountShell() {
  wrapper = mount(AppShell, { global: { plugins: [router] }, attachTo: document.body })
  return wrapper
}

const guideShown = () => document.querySelector('.onboarding-overlay') !== null
const steps = () => log.filter((l) => !l.startsWith('log ') || l.includes('[AppShell]'))

function keydown(key: string, init: KeyboardEventInit = {}) {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }))
}

describe('mount sequence', () => {
  test('signed in: fetchMe, then the focus listener, then the engine, the guide and the shortcuts', async () => {
    fake.token!.value = 'secret-token'
    const me = deferred()
    const focus = deferred()
    fake.fetchMeGate = () => me.promise
    fake.listenGate = () => focus.promise
    mountShell()
    await flushPromises()
    expect(steps()).toEqual(['useDeepLink', 'log [AppShell] mounted, isLoggedIn: true', 'fetchMe'])
    expect(guideShown()).toBe(false)

    fake.user!.value = { phone: '13800138000' }
    me.resolve()
    await flushPromises()
    expect(log.at(-1)).toBe('listen window:focus-changed')
    expect(log).toContain('log [AppShell] after fetchMe, user: [object Object]')
    expect(engineStarts).toEqual([])
    expect(guideShown()).toBe(false)
    expect(log).not.toContain('shortcuts.init')
    expect(document.body.dataset.appReady).toBeUndefined()

    focus.resolve()
    await flushPromises()
    const order = ['fetchMe done', 'listen registered', 'init cpu', 'shortcuts.init'].map((s) => log.indexOf(s))
    expect(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1]))).toBe(true)
    expect(guideShown()).toBe(true)
    expect(document.body.dataset.appReady).toBe('true')
    expect(log.join('\n')).not.toContain('secret-token')
  })

  test('signed out: no fetchMe, no engine; the guide and shortcuts follow the focus registration', async () => {
    const focus = deferred()
    fake.listenGate = () => focus.promise
    mountShell()
    await flushPromises()
    expect(log).not.toContain('fetchMe')
    expect(guideShown()).toBe(false)
    focus.resolve()
    await flushPromises()
    expect(log).not.toContain('fetchMe')
    expect(engineStarts).toEqual([])
    expect(guideShown()).toBe(true)
    expect(log.at(-1)).toBe('shortcuts.init')
  })

  test('a 401 in fetchMe clears the session: no engine, the guide and shortcuts still come', async () => {
    fake.token!.value = 'rejected'
    fake.fetchMeGate = async () => {
      fake.token!.value = null
    }
    mountShell()
    await flushPromises()
    expect(engineStarts).toEqual([])
    expect(guideShown()).toBe(true)
    expect(log).toContain('shortcuts.init')
    // The watch saw the sign-out and started nothing.
    expect(log).toContain('log [AppShell] isLoggedIn changed: false engineStarted: false')
  })

  test('a sign-in link handled during the focus wait starts the engine once', async () => {
    const focus = deferred()
    fake.listenGate = () => focus.promise
    mountShell()
    await flushPromises()
    fake.token!.value = 'from-link'
    await flushPromises()
    expect(engineStarts).toEqual(['cpu'])
    expect(log).toContain('log [AppShell] 触发登录后引擎启动')
    focus.resolve()
    await flushPromises()
    expect(engineStarts).toEqual(['cpu'])
  })

  test('a failed focus registration still brings the engine, the guide and the shortcuts', async () => {
    fake.token!.value = 't'
    fake.listenGate = () => Promise.reject('event.listen refused')
    mountShell()
    await flushPromises()
    expect(log.some((l) => l.startsWith('error [AppShell]') && l.includes('event.listen refused'))).toBe(true)
    expect(engineStarts).toEqual(['cpu'])
    expect(guideShown()).toBe(true)
    expect(log).toContain('shortcuts.init')
  })

  test.each([
    ['missing', null, true],
    ['empty', '', true],
    ['"true"', 'true', false],
    ['"false"', 'false', false],
    ['any text', 'x', false],
  ])('onboarding flag %s: guide shown %s', async (_name, value, shown) => {
    if (value !== null) localStorage.setItem('onboarding_completed', value)
    mountShell()
    await flushPromises()
    expect(guideShown()).toBe(shown)
  })

  test('the guide closes on its close event and comes back from the user menu', async () => {
    mountShell()
    await flushPromises()
    ;(document.querySelector('.close-btn') as HTMLElement).click()
    await flushPromises()
    expect(guideShown()).toBe(false)
    expect(localStorage.getItem('onboarding_completed')).toBe('true')
    await wrapper!.find('.user-profile-trigger').trigger('click')
    await wrapper!.find('.menu-item.guide').trigger('click')
    expect(guideShown()).toBe(true)
    expect(document.querySelector('.step-title')?.textContent).toBe('欢迎使用澄岚曲谱')
  })
})

describe('engine start', () => {
  test('the device of the settings store goes to init; a failure is only logged', async () => {
    fake.token!.value = 't'
    fake.device = 'cuda'
    fake.init = async (device) => {
      engineStarts.push(device)
      throw '启动失败: no engine'
    }
    mountShell()
    await flushPromises()
    expect(engineStarts).toEqual(['cuda'])
    expect(steps()).toEqual(
      expect.arrayContaining([
        'log [AppShell] autoStartEngine 开始',
        'log [AppShell] 调用 sidecar.init, device: cuda',
        'error [AppShell] 引擎自动启动失败: 启动失败: no engine',
      ]),
    )
    expect(log).not.toContain('log [AppShell] 引擎自动启动完成, device: cuda')
  })

  test('the mount does not wait for the engine', async () => {
    fake.token!.value = 't'
    const engine = deferred()
    fake.init = async () => engine.promise
    mountShell()
    await flushPromises()
    expect(log).toContain('shortcuts.init')
    engine.resolve()
    await flushPromises()
    expect(log).toContain('log [AppShell] 引擎自动启动完成, device: cpu')
  })

  test('sign-out then sign-in in the same run starts nothing more', async () => {
    fake.token!.value = 't'
    mountShell()
    await flushPromises()
    fake.token!.value = null
    await flushPromises()
    fake.token!.value = 'u'
    await flushPromises()
    expect(engineStarts).toEqual(['cpu'])
    expect(log).toContain('log [AppShell] isLoggedIn changed: true engineStarted: true')
  })

  test.each([
    ['signed in', 't', ['cpu', 'cpu']],
    ['signed out', null, []],
  ])('an engine started for the device list is given init while %s', async (_, token, starts) => {
    fake.token!.value = token
    mountShell()
    await flushPromises()
    fake.lifecycle.awaitingInit = true
    await flushPromises()
    expect(engineStarts).toEqual(starts)
  })

  function retry() {
    let retryEngine: (() => void) | undefined
    const Probe = defineComponent({
      setup() {
        retryEngine = inject<() => void>('retryEngine')
        return () => h('div')
      },
    })
    router.addRoute({ path: '/probe', component: Probe })
    return async () => {
      await router.push('/probe')
      await flushPromises()
      retryEngine!()
      await flushPromises()
    }
  }

  test.each([
    ['error', true, 'idle', ['cpu', 'cpu']],
    ['stopped', true, 'idle', ['cpu', 'cpu']],
    ['ready', true, 'ready', ['cpu', 'cpu']],
    ['error', false, 'idle', []],
    ['stopped', false, 'idle', []],
    ['loading', false, 'loading', []],
  ])('retryEngine from %s, signed in %s: state %s', async (state, signedIn, after, starts) => {
    fake.token!.value = signedIn ? 't' : null
    const run = retry()
    mountShell()
    await flushPromises()
    fake.status.state = state
    fake.status.message = 'old message'
    await run()
    expect(fake.status.state).toBe(after)
    expect(fake.status.message).toBe(after === state ? 'old message' : '')
    expect(engineStarts).toEqual(starts)
  })

  test('retryEngine while signed out lets the next sign-in start the engine', async () => {
    const run = retry()
    mountShell()
    await flushPromises()
    fake.status.state = 'error'
    await run()
    fake.token!.value = 't'
    await flushPromises()
    expect(engineStarts).toEqual(['cpu'])
  })
})

describe('focus', () => {
  test.each([
    ['regained while signed in', 't', true, 2],
    ['lost while signed in', 't', false, 1],
    ['regained while signed out', null, true, 0],
  ])('%s', async (_name, token, focused, fetches) => {
    fake.token!.value = token
    mountShell()
    await flushPromises()
    fake.focusHandler!({ payload: focused })
    await flushPromises()
    expect(log.filter((l) => l === 'fetchMe')).toHaveLength(fetches)
  })
})

describe('navigation and shortcuts', () => {
  test('the current route’s link is highlighted; none on result and settings', async () => {
    mountShell()
    await flushPromises()
    const active = () => wrapper!.findAll('.nav-item.router-link-active').map((a) => a.text())
    expect(active()).toEqual(['♪识别'])
    for (const [path, expected] of [
      ['/history', ['📋历史']],
      ['/result', []],
      ['/settings', []],
      ['/nowhere', []],
    ] as const) {
      await router.push(path)
      await flushPromises()
      expect(active()).toEqual(expected)
    }
    expect(wrapper!.find('.main-content').element.children).toHaveLength(0)
    expect(wrapper!.find('.sidebar').exists()).toBe(true)
  })

  test('Escape goes back except on the recognize view', async () => {
    mountShell()
    await flushPromises()
    await router.push('/history')
    await router.push('/settings')
    keydown('Escape')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('history')
    keydown('Escape')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('recognize')
    const back = vi.spyOn(router, 'back')
    keydown('Escape')
    await flushPromises()
    expect(back).not.toHaveBeenCalled()
  })

  test('open-files and start-recognition become window events', async () => {
    mountShell()
    await flushPromises()
    const seen: string[] = []
    const record = (e: Event) => seen.push(e.type)
    window.addEventListener('shortcut:openFiles', record)
    window.addEventListener('shortcut:startRecognition', record)
    await router.push('/history')
    keydown('o', { metaKey: true })
    keydown('r', { metaKey: true })
    window.removeEventListener('shortcut:openFiles', record)
    window.removeEventListener('shortcut:startRecognition', record)
    expect(seen).toEqual(['shortcut:openFiles', 'shortcut:startRecognition'])
  })

  test('an outside click closes the user menu; a click inside the popup does not', async () => {
    fake.token!.value = 't'
    mountShell()
    await flushPromises()
    await wrapper!.find('.user-profile-trigger').trigger('click')
    expect(wrapper!.find('.user-menu-popup').exists()).toBe(true)
    ;(document.querySelector('.user-menu-popup') as HTMLElement).click()
    await flushPromises()
    expect(wrapper!.find('.user-menu-popup').exists()).toBe(true)
    ;(document.querySelector('.main-content') as HTMLElement).click()
    await flushPromises()
    expect(wrapper!.find('.user-menu-popup').exists()).toBe(false)
  })
})

describe('unmount', () => {
  test('removes the click and focus listeners and the shortcuts', async () => {
    fake.token!.value = 't'
    mountShell()
    await flushPromises()
    await wrapper!.find('.user-profile-trigger').trigger('click')
    wrapper!.unmount()
    wrapper = null
    expect(log.slice(-2)).toEqual(['unlisten', 'shortcuts.destroy'])
    const back = vi.spyOn(router, 'back')
    await router.push('/history')
    keydown('Escape')
    expect(back).not.toHaveBeenCalled()
  })

  test('a focus registration that completes after the unmount is removed at once', async () => {
    const focus = deferred()
    fake.listenGate = () => focus.promise
    mountShell()
    await flushPromises()
    wrapper!.unmount()
    wrapper = null
    focus.resolve()
    await flushPromises()
    expect(log).toContain('unlisten')
    expect(log).not.toContain('shortcuts.init')
  })
})
