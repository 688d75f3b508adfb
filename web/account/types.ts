/** The account service's `/me` answer, kept whole; the page reads `wechat_nickname` and `phone`. */
export interface AccountUser {
  wechat_nickname?: string
  phone?: string
  [field: string]: unknown
}
