// Test builds: the account area on its own, with a store container, a router and the sign-in link
// handling set up as the shell sets them up. End-to-end tests use it where the shell is not there.
import { createApp, defineComponent, h, ref } from 'vue'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import AccountArea from './AccountArea.vue'
import { preloadToken, useAuthStore } from './authStore'
import { useDeepLink } from './useDeepLink'

export interface MountedAccountArea {
  handleUrl: (link: string) => void
  auth: ReturnType<typeof useAuthStore>
  route: () => string
}

export async function mountAccountArea(element: HTMLElement): Promise<MountedAccountArea> {
  await preloadToken()
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:rest(.*)*', component: { render: () => null } }],
  })
  let mounted: MountedAccountArea | undefined
  const Footer = defineComponent({
    setup() {
      const menuOpen = ref(false)
      const { handleUrl } = useDeepLink()
      mounted = { handleUrl, auth: useAuthStore(), route: () => router.currentRoute.value.fullPath }
      return () =>
        h('div', { class: 'sidebar-footer', style: 'position: fixed; left: 0; bottom: 0; width: 220px; padding: 12px' }, [
          h(AccountArea, { menuOpen: menuOpen.value, 'onUpdate:menuOpen': (open: boolean) => (menuOpen.value = open) }),
        ])
    },
  })
  createApp(Footer).use(createPinia()).use(router).mount(element)
  return mounted!
}
