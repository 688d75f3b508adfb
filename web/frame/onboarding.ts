// The flag that the guide writes once it was finished or skipped; any non-empty value counts.
export const ONBOARDING_KEY = 'onboarding_completed'

export function onboardingCompleted(): boolean {
  return !!localStorage.getItem(ONBOARDING_KEY)
}
