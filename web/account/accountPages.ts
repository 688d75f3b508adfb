// Pages of the account service opened in the system browser.
import { open } from '../platform/process'
import { ACCOUNT_HOST } from './apiClient'

const ORIGIN = `https://${ACCOUNT_HOST}`

/** The sign-in page; the account area adds mode "release", the recognize view's prompt gives no mode. */
export function signInUrl(mode?: string): string {
  const query = new URLSearchParams({ client: 'desktop' })
  if (mode) query.set('mode', mode)
  return `${ORIGIN}/desktop-auth?${query}`
}

export const contactUrl = `${ORIGIN}/contact`

/** Opens a page in the system browser; a failure is reported to nobody. */
export function openAccountPage(url: string): void {
  open(url).catch(() => {})
}
