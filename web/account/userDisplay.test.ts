import { describe, expect, test } from 'vitest'
import { avatarLetter, maskedPhone, menuUserName } from './userDisplay'

describe('masked phone', () => {
  test.each([
    ['13812345678', '138****5678'],
    ['1234567', '123****4567'],
    ['123456', '123456'],
    ['', ''],
    [undefined, ''],
  ])('%j shows as %j', (phone, shown) => {
    expect(maskedPhone({ phone })).toBe(shown)
  })

  test('no user shows nothing', () => expect(maskedPhone(null)).toBe(''))
})

describe('avatar letter and menu name', () => {
  test.each([
    [{ wechat_nickname: '小明', phone: '138' }, '小', '小明'],
    [{ wechat_nickname: '', phone: '138' }, '1', '用户'],
    [{ phone: '138' }, '1', '用户'],
    [{ wechat_nickname: '😀笑', phone: '1' }, '😀', '😀笑'],
    [{ wechat_nickname: '', phone: '' }, '?', '用户'],
    [{}, '?', '用户'],
    [null, '?', '用户'],
  ])('%j', (user, letter, name) => {
    expect(avatarLetter(user)).toBe(letter)
    expect(menuUserName(user)).toBe(name)
  })
})
