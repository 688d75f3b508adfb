// The score viewer with the real engraving toolkit (it starts under Node too), which answers in-process here
// as the score worker would.
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { makeScore } from '../../tests/fixtures/scores/makeScore.mjs'

vi.mock('./scoreWorkerPort', async () => {
  const { answer } = await import('./scoreEngraver')
  return {
    openEngraverPort() {
      let onReply: (reply: unknown) => void = () => {}
      return {
        post: (request: Parameters<typeof answer>[0]) => void answer(request).then((reply) => onReply(reply)),
        listen: (reply: typeof onReply) => (onReply = reply),
      }
    },
  }
})

const twoPages = makeScore({ pages: 2, parts: 1, systemsPerPage: 1, measuresPerSystem: 2, title: '二页' })
const onePage = makeScore({ pages: 1, parts: 2, systemsPerPage: 2, measuresPerSystem: 2, title: '一页' })

let ScoreViewer: typeof import('./ScoreViewer.vue').default
const mounted: VueWrapper[] = []

async function mountViewer(musicXml: string) {
  const wrapper = mount(ScoreViewer, { props: { musicXml }, attachTo: document.body })
  mounted.push(wrapper)
  await vi.waitFor(() => expect(wrapper.find('.viewer-loading').exists()).toBe(false), { timeout: 20000 })
  await flushPromises()
  return wrapper
}

const svgWidth = (w: VueWrapper) => w.find('.svg-container > svg').attributes('width')
const pageLabel = (w: VueWrapper) => w.find('.page-info').text()
const button = (w: VueWrapper, label: string) => w.findAll('.toolbar-btn').find((b) => b.text() === label)!

afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  vi.restoreAllMocks()
})

describe('the toolkit start', () => {
  test('two viewers mounted before the start ends share one toolkit and log its version once', async () => {
    vi.resetModules()
    const log = vi.spyOn(console, 'log')
    ScoreViewer = (await import('./ScoreViewer.vue')).default
    const first = mount(ScoreViewer, { props: { musicXml: twoPages } })
    const second = mount(ScoreViewer, { props: { musicXml: onePage } })
    mounted.push(first, second)
    expect(first.find('.viewer-loading').text()).toContain('加载渲染引擎…')
    await vi.waitFor(() => expect(second.find('.svg-container > svg').exists()).toBe(true), { timeout: 20000 })
    await vi.waitFor(() => expect(first.find('.svg-container > svg').exists()).toBe(true))
    const started = log.mock.calls.filter((call) => call[0] === '[verovio] 初始化完成, 版本:')
    expect(started).toHaveLength(1)
    expect(started[0][1]).toMatch(/^6\.3\.0/)
    expect(pageLabel(first)).toBe('1 / 2')
    expect(pageLabel(second)).toBe('1 / 1')
  }, 30000)
})

describe('a started toolkit', () => {
  beforeAll(async () => {
    ScoreViewer ??= (await import('./ScoreViewer.vue')).default
  })

  test('paging walks the encoded pages; the page buttons are disabled at the ends', async () => {
    const viewer = await mountViewer(twoPages)
    const first = viewer.find('.svg-container').html()
    expect(pageLabel(viewer)).toBe('1 / 2')
    expect(button(viewer, '‹').attributes('disabled')).toBeDefined()
    expect(button(viewer, '›').attributes('disabled')).toBeUndefined()

    await button(viewer, '›').trigger('click')
    await flushPromises()
    expect(pageLabel(viewer)).toBe('2 / 2')
    expect(viewer.find('.svg-container').html()).not.toBe(first)
    expect(button(viewer, '‹').attributes('disabled')).toBeUndefined()
    expect(button(viewer, '›').attributes('disabled')).toBeDefined()

    await button(viewer, '‹').trigger('click')
    await flushPromises()
    expect(pageLabel(viewer)).toBe('1 / 2')

    const single = await mountViewer(onePage)
    expect(pageLabel(single)).toBe('1 / 1')
    expect(button(single, '‹').attributes('disabled')).toBeDefined()
    expect(button(single, '›').attributes('disabled')).toBeDefined()
  })

  test('zoom moves in steps of 10 between 30 and 100 and renders at every press', async () => {
    const viewer = await mountViewer(onePage)
    const render = vi.spyOn(console, 'log')
    const renders = () => render.mock.calls.filter((c) => c[0] === '[verovio] renderToSVG 结果长度:').length
    expect(viewer.find('.scale-info').text()).toBe('50%')
    expect(svgWidth(viewer)).toBe('1050px')
    const steps: [string, number][] = [
      ['+', 60], ['+', 70], ['+', 80], ['+', 90], ['+', 100], ['+', 100],
      ['−', 90], ['−', 80], ['−', 70], ['−', 60], ['−', 50], ['−', 40], ['−', 30], ['−', 30],
    ]
    for (const [label, zoom] of steps) {
      const before = renders()
      await button(viewer, label).trigger('click')
      await flushPromises()
      expect(viewer.find('.scale-info').text()).toBe(`${zoom}%`)
      expect(svgWidth(viewer)).toBe(`${21 * zoom}px`)
      expect(renders()).toBe(before + 1)
      expect(button(viewer, label).attributes('disabled')).toBeUndefined()
    }
  })

  test('a new text goes back to page 1 and keeps the zoom', async () => {
    const viewer = await mountViewer(twoPages)
    await button(viewer, '›').trigger('click')
    await flushPromises()
    await button(viewer, '+').trigger('click')
    await flushPromises()
    expect(pageLabel(viewer)).toBe('2 / 2')
    await viewer.setProps({ musicXml: makeScore({ pages: 3, parts: 1, systemsPerPage: 1, measuresPerSystem: 1 }) })
    await flushPromises()
    expect(pageLabel(viewer)).toBe('1 / 3')
    expect(viewer.find('.scale-info').text()).toBe('60%')
    expect(svgWidth(viewer)).toBe('1260px')
  })

  test('an unreadable text shows the empty-result error, not the score loaded before it; a good text clears it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const viewer = await mountViewer(twoPages)
    await viewer.setProps({ musicXml: '<not-music>' + 'x'.repeat(80) + '</not-music>' })
    await flushPromises()
    expect(viewer.find('.viewer-error').text()).toBe('渲染结果为空 (页数: 0)，MusicXML 可能格式不正确')
    expect(viewer.find('.viewer-toolbar').exists()).toBe(false)
    expect(viewer.find('.svg-container').exists()).toBe(false)

    await viewer.setProps({ musicXml: onePage })
    await flushPromises()
    expect(viewer.find('.viewer-error').exists()).toBe(false)
    expect(pageLabel(viewer)).toBe('1 / 1')
    expect(viewer.find('.svg-container > svg').exists()).toBe(true)
  })

  test('an empty text shows the empty note and no toolbar', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const viewer = await mountViewer('')
    expect(viewer.find('.viewer-empty').text()).toBe('暂无乐谱数据')
    expect(viewer.find('.viewer-toolbar').exists()).toBe(false)
    await viewer.setProps({ musicXml: onePage })
    await flushPromises()
    expect(viewer.find('.svg-container > svg').exists()).toBe(true)
    await viewer.setProps({ musicXml: '' })
    await flushPromises()
    expect(viewer.find('.viewer-empty').exists()).toBe(true)
  })
})
