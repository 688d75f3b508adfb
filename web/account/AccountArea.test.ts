// The account area's own behaviour: what it shows for each state and what each entry does.
import { beforeEach, expect, test, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'

const opened = vi.hoisted(() => [] as string[])
vi.mock('../platform/process', () => ({ open: async (url: string) => void opened.push(url) }))
vi.mock('../platform/tokenStore', () => ({ getToken: async () => null, setToken: async () => {} }))

import AccountArea from './AccountArea.vue'
import { useAuthStore } from './authStore'

let router: ReturnType<typeof createRouter>

beforeEach(async () => {
  opened.length = 0
  setActivePinia(createPinia())
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  await router.push('/recognize')
})

async function mountArea(menuOpen = false) {
  const props = { menuOpen, 'onUpdate:menuOpen': (open: boolean) => wrapper.setProps({ menuOpen: open }) }
  const wrapper = mount(AccountArea, {
    props,
    global: { plugins: [router] },
  })
  await new Promise((r) => setTimeout(r, 0))
  return wrapper
}

function signIn(user: Record<string, string> | null) {
  const auth = useAuthStore()
  auth.token = 't'
  auth.user = user
}

test('signed out: one sign-in button that opens the sign-in page with client and mode', async () => {
  const wrapper = await mountArea()
  expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['登录'])
  await wrapper.get('.btn-login').trigger('click')
  expect(opened).toEqual([`https://${__OMR_ACCOUNT_HOST__}/desktop-auth?client=desktop&mode=release`])
})

test('signed in before /me answered: "?", an empty phone line, "用户"', async () => {
  const wrapper = await mountArea(true)
  signIn(null)
  await wrapper.vm.$nextTick()
  expect(wrapper.get('.user-avatar').text()).toBe('?')
  expect(wrapper.get('.user-phone').text()).toBe('')
  expect(wrapper.get('.menu-user-name').text()).toBe('用户')
})

test('the trigger toggles the menu and its arrow', async () => {
  signIn({ wechat_nickname: '', phone: '13812345678' })
  const wrapper = await mountArea()
  expect(wrapper.get('.user-avatar').text()).toBe('1')
  expect(wrapper.get('.user-phone').text()).toBe('138****5678')
  expect(wrapper.find('.user-menu-popup').exists()).toBe(false)
  expect(wrapper.get('.menu-arrow').text()).toBe('▼')
  await wrapper.get('.user-profile-trigger').trigger('click')
  expect(wrapper.get('.menu-arrow').text()).toBe('▲')
  expect(wrapper.get('.menu-user-phone').text()).toBe('13812345678')
  await wrapper.get('.user-profile-trigger').trigger('click')
  expect(wrapper.find('.user-menu-popup').exists()).toBe(false)
})

type Area = Awaited<ReturnType<typeof mountArea>>

test.each([
  ['设置', () => expect(router.currentRoute.value.path).toBe('/settings')],
  ['联系我们', () => expect(opened).toEqual([`https://${__OMR_ACCOUNT_HOST__}/contact`])],
  ['新手引导', (area: Area) => expect(area.emitted('show-onboarding')).toHaveLength(1)],
])('"%s" closes the menu and does its work', async (label, check) => {
  signIn({ wechat_nickname: '小明', phone: '1' })
  const wrapper = await mountArea(true)
  const item = wrapper.findAll('.menu-item').find((i) => i.text().includes(label))!
  await item.trigger('click')
  await new Promise((r) => setTimeout(r, 0))
  expect(wrapper.emitted('update:menuOpen')?.at(-1)).toEqual([false])
  check(wrapper)
})
