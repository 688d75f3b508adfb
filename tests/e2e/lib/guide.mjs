// The onboarding guide shows on a first start; tests about something else close it first.
import { waitFor } from './harness.mjs'

/** Closes the guide when it shows within `timeoutMs`; answers whether it showed. */
export async function closeGuide(session, { timeoutMs = 5000 } = {}) {
  const shown = await waitFor(() => session.execute('return !!document.querySelector(".onboarding-overlay")'), { timeoutMs })
    .catch(() => false)
  if (!shown) return false
  await session.click(await session.find('.onboarding-overlay .close-btn'))
  await waitFor(async () => !(await session.execute('return !!document.querySelector(".onboarding-overlay")')), { what: 'the guide to close' })
  return true
}
