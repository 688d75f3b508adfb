// Sign-in links: melvar-omr://callback?token=… (or melvar-omr-dev) opened by the service's sign-in page.
import { getCurrentInstance, onUnmounted } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { getCurrent, onOpenUrl } from '../platform/deepLink'
import type { UnlistenFn } from '../platform/event'
import { useAuthStore } from './authStore'

const CALLBACK_SCHEMES = ['melvar-omr:', 'melvar-omr-dev:']

/** The link as it may be logged: everything from the first "?" on is left out. */
function withoutQuery(link: string): string {
  const question = link.indexOf('?')
  return question === -1 ? link : link.slice(0, question)
}

export function useDeepLink(): { handleUrl: (link: string) => void } {
  const auth = useAuthStore()
  const router: Router | undefined = getCurrentInstance() ? useRouter() : undefined

  function handleUrl(link: string): void {
    console.log('[DeepLink] handleUrl:', withoutQuery(link))
    let url: URL
    try {
      url = new URL(link)
    } catch {
      console.warn('[DeepLink] invalid URL:', link.length)
      return
    }
    if (!CALLBACK_SCHEMES.includes(url.protocol) || url.host !== 'callback') {
      console.log('[DeepLink] not a callback URL, ignoring')
      return
    }
    const token = url.searchParams.get('token')
    if (!token) {
      console.warn('[DeepLink] no token in callback URL')
      return
    }
    console.log('[DeepLink] received token, length:', token.length)
    auth.handleCallbackToken(token)
    void router?.replace('/')
    void auth.fetchMe()
  }

  async function handleStartLinks(): Promise<void> {
    try {
      const links = await getCurrent()
      if (links && links.length > 0) {
        console.log('[DeepLink] cold start URLs:', links.map(withoutQuery))
        for (const link of links) handleUrl(link)
      } else {
        console.log('[DeepLink] no cold start URL')
      }
    } catch (error) {
      console.error('[DeepLink] getCurrent error:', error)
    }
  }

  let unlisten: UnlistenFn | null = null
  let unmounted = false

  async function listenForLaterLinks(): Promise<void> {
    try {
      const remove = await onOpenUrl((links) => {
        console.log('[DeepLink] warm start URLs:', links.map(withoutQuery))
        for (const link of links) handleUrl(link)
      })
      // Unmounted before the listener was in place: nothing to remove later, so remove it now.
      if (unmounted) remove()
      else unlisten = remove
    } catch (error) {
      console.error('[DeepLink] onOpenUrl error:', error)
    }
  }

  if (getCurrentInstance())
    onUnmounted(() => {
      unmounted = true
      unlisten?.()
      unlisten = null
    })

  void handleStartLinks()
  void listenForLaterLinks()
  return { handleUrl }
}
