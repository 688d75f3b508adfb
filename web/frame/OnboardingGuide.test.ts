import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import OnboardingGuide from './OnboardingGuide.vue'

let wrapper: VueWrapper

beforeEach(() => {
  localStorage.clear()
  wrapper = mount(OnboardingGuide, { props: { visible: true }, attachTo: document.body })
})

afterEach(() => wrapper.unmount())

const $ = (css: string) => document.querySelector<HTMLElement>(css)
const $$ = (css: string) => [...document.querySelectorAll<HTMLElement>(css)]

async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull()
  el!.click()
  await wrapper.vm.$nextTick()
}

function view() {
  return {
    title: $('.step-title')?.textContent,
    icon: $('.step-icon')?.textContent,
    left: $('.btn-ghost')?.textContent,
    right: $('.btn-primary')?.textContent,
    active: $$('.indicator').findIndex((d) => d.classList.contains('active')),
  }
}

async function goToStep(index: number) {
  await click($$('.indicator')[index])
}

describe('steps', () => {
  test.each([
    [0, { title: '欢迎使用澄岚曲谱', icon: '🎵', left: '跳过', right: '下一步' }],
    [1, { title: '选择乐谱文件', icon: '', left: '上一步', right: '下一步' }],
    [2, { title: '开始识别', icon: '🤖', left: '上一步', right: '下一步' }],
    [3, { title: '查看和导出结果', icon: '📄', left: '上一步', right: '下一步' }],
    [4, { title: '历史记录', icon: '', left: '上一步', right: '开始使用' }],
  ])('step %i', async (index, expected) => {
    for (let i = 0; i < index; i++) await click($('.btn-primary'))
    expect(view()).toEqual({ ...expected, active: index })
    expect($$('.indicator')).toHaveLength(5)
    expect(localStorage.getItem('onboarding_completed')).toBeNull()
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  test('the descriptions quote the buttons they name', async () => {
    await goToStep(1)
    expect($('.step-description')?.textContent).toBe(
      '点击"选择图片或 PDF"按钮，或拖拽文件到此处。支持 JPG、PNG、PDF 等格式。',
    )
    await goToStep(2)
    expect($('.step-description')?.textContent).toBe('选择文件后，点击"开始识别"按钮。AI 将自动分析乐谱并转换为数字格式。')
  })

  test('previous goes back one step', async () => {
    await goToStep(3)
    await click($('.btn-ghost'))
    expect(view().active).toBe(2)
  })

  test('a dot jumps forwards and backwards', async () => {
    await goToStep(4)
    expect(view().title).toBe('历史记录')
    await goToStep(1)
    expect(view().title).toBe('选择乐谱文件')
  })

  test('the fifth dot then the main button finishes at once', async () => {
    await goToStep(4)
    await click($('.btn-primary'))
    expect(localStorage.getItem('onboarding_completed')).toBe('true')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  test('a click inside the dialog away from the controls does nothing', async () => {
    for (const css of ['.onboarding-modal', '.onboarding-content', '.step-title', '.onboarding-footer']) {
      await click($(css))
    }
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(localStorage.getItem('onboarding_completed')).toBeNull()
    expect(view().active).toBe(0)
  })
})

describe('skip and finish', () => {
  const paths: [string, number, string][] = [
    ['the left button on the first step', 0, '.btn-ghost'],
    ...[0, 1, 2, 3, 4].map((i): [string, number, string] => [`the close button on step ${i + 1}`, i, '.close-btn']),
    ...[0, 2, 4].map((i): [string, number, string] => [`the backdrop on step ${i + 1}`, i, '.onboarding-overlay']),
    ['the main button on the last step', 4, '.btn-primary'],
  ]

  test.each(paths)('%s writes the flag and emits close', async (_name, step, css) => {
    await goToStep(step)
    await click($(css))
    expect(localStorage.getItem('onboarding_completed')).toBe('true')
    expect(wrapper.emitted('close')).toHaveLength(1)
    // The guide never hides itself; its parent does.
    expect($('.onboarding-overlay')).not.toBeNull()
  })

  test('the close button has no text and the tooltip 跳过', () => {
    expect($('.close-btn')?.textContent).toBe('')
    expect($('.close-btn')?.getAttribute('title')).toBe('跳过')
  })

  test('a failing write keeps the guide open and emits nothing', async () => {
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warns = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const close = $('.close-btn')!
      close.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      await wrapper.vm.$nextTick()
    } catch {
      // the error escapes the handler
    } finally {
      spy.mockRestore()
      errors.mockRestore()
      warns.mockRestore()
    }
    expect(wrapper.emitted('close')).toBeUndefined()
  })
})

describe('visibility', () => {
  test('hidden draws nothing; shown again it starts at step 1, also after a finish', async () => {
    await goToStep(4)
    await click($('.btn-primary'))
    await wrapper.setProps({ visible: false })
    expect($('.onboarding-overlay')).toBeNull()
    await wrapper.setProps({ visible: true })
    expect(view()).toMatchObject({ active: 0, title: '欢迎使用澄岚曲谱' })
    await goToStep(4)
    localStorage.clear()
    await click($('.btn-primary'))
    expect(localStorage.getItem('onboarding_completed')).toBe('true')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  test('it draws into the document body', () => {
    expect($('.onboarding-overlay')?.parentElement).toBe(document.body)
  })
})
