// How the signed-in user is shown: the avatar letter, the masked phone, the menu's name.
import type { AccountUser } from './types'

function firstCharacter(text: string | undefined): string {
  return text ? Array.from(text)[0] : ''
}

export function avatarLetter(user: AccountUser | null): string {
  return firstCharacter(user?.wechat_nickname) || firstCharacter(user?.phone) || '?'
}

/** 7 characters or more: the first 3, "****", the last 4; a shorter phone unchanged. */
export function maskedPhone(user: AccountUser | null): string {
  const phone = user?.phone ?? ''
  if (phone.length < 7) return phone
  return `${phone.slice(0, 3)}****${phone.slice(-4)}`
}

export function menuUserName(user: AccountUser | null): string {
  return user?.wechat_nickname || '用户'
}
