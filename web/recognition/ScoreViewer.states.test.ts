// The viewer's edges that the real toolkit does not reach: short markup, a throwing toolkit, a failed start.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const renderer = vi.hoisted(() => ({
  start: Promise.resolve() as Promise<void>,
  started: true,
  markup: '',
  pages: 1,
  failRender: null as string | null,
  // when set, each render waits for its own release
  held: null as null | (() => void)[],
  rendered: [] as string[],
}))

vi.mock('./scoreRenderer', () => ({
  initVerovio: () => renderer.start,
  toolkitStarted: () => renderer.started,
  renderScorePage: async (text: string, page: number, options: { scale: number }) => {
    renderer.rendered.push(`${text} p${page} ${options.scale}%`)
    if (renderer.held) await new Promise<void>((release) => renderer.held!.push(release))
    if (renderer.failRender) throw renderer.failRender
    return { svg: renderer.markup, pageCount: renderer.pages }
  },
}))

import ScoreViewer from './ScoreViewer.vue'

const markupOf = (length: number) => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"></svg>'
  return svg + ' '.repeat(length - svg.length)
}

beforeEach(() => {
  Object.assign(renderer, { start: Promise.resolve(), started: true, markup: '', pages: 1, failRender: null, held: null, rendered: [] })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('what the viewer shows', () => {
  test.each([
    [49, '渲染结果为空 (页数: 4)，MusicXML 可能格式不正确'],
    [50, ''],
  ])('markup of %i characters', async (length, error) => {
    renderer.markup = markupOf(length)
    renderer.pages = 4
    const viewer = mount(ScoreViewer, { props: { musicXml: '<score/>' } })
    await flushPromises()
    expect(viewer.find('.viewer-error').exists()).toBe(error !== '')
    if (error) expect(viewer.find('.viewer-error').text()).toBe(error)
    else expect(viewer.find('.svg-container').element.innerHTML).toBe(renderer.markup)
  })

  test('a toolkit that throws shows the failure until a text renders', async () => {
    renderer.failRender = 'memory access out of bounds'
    const viewer = mount(ScoreViewer, { props: { musicXml: '<score/>' } })
    await flushPromises()
    expect(viewer.find('.viewer-error').text()).toBe('渲染失败: memory access out of bounds')
    expect(viewer.find('.viewer-toolbar').exists()).toBe(false)
    expect(console.error).toHaveBeenCalledWith('[ScoreViewer] 渲染异常:', renderer.failRender)

    renderer.failRender = null
    renderer.markup = markupOf(60)
    await viewer.setProps({ musicXml: '<score version="2"/>' })
    await flushPromises()
    expect(viewer.find('.viewer-error').exists()).toBe(false)
    expect(viewer.find('.svg-container').element.innerHTML).toBe(renderer.markup)
  })

  test('a failed start is shown and stays, whatever text comes', async () => {
    renderer.started = false
    renderer.start = Promise.reject(new Error('WebAssembly.instantiate(): out of memory'))
    renderer.start.catch(() => {})
    renderer.markup = markupOf(60)
    const viewer = mount(ScoreViewer, { props: { musicXml: '<score/>' } })
    await flushPromises()
    const shown = 'Verovio 加载失败: Error: WebAssembly.instantiate(): out of memory'
    expect(viewer.find('.viewer-error').text()).toBe(shown)
    await viewer.setProps({ musicXml: '<score version="2"/>' })
    await flushPromises()
    expect(viewer.find('.viewer-error').text()).toBe(shown)
    expect(mount(ScoreViewer, { props: { musicXml: '' } }).find('.viewer-loading').exists()).toBe(true)
  })

  test('a text that arrives while the toolkit starts is the one rendered when it is up', async () => {
    let started!: () => void
    renderer.start = new Promise<void>((resolve) => (started = resolve))
    renderer.started = false
    renderer.markup = markupOf(60)
    const viewer = mount(ScoreViewer, { props: { musicXml: '<score n="1"/>' } })
    await viewer.setProps({ musicXml: '<score n="2"/>' })
    await flushPromises()
    expect(renderer.rendered).toEqual([])
    renderer.started = true
    started()
    await flushPromises()
    expect(renderer.rendered).toEqual(['<score n="2"/> p1 50%'])
    expect(viewer.find('.svg-container').element.innerHTML).toBe(renderer.markup)
  })

  test('while a page is laid out the last one stays under a busy mark; steps asked meanwhile collapse into the last', async () => {
    renderer.markup = markupOf(60)
    renderer.pages = 5
    renderer.held = []
    const viewer = mount(ScoreViewer, { props: { musicXml: '<score/>' } })
    await flushPromises()
    expect(viewer.find('.viewer-busy').text()).toBe('排版中…')
    renderer.held.shift()!()
    await flushPromises()
    expect(viewer.find('.viewer-busy').exists()).toBe(false)
    const next = viewer.findAll('.toolbar-btn').find((b) => b.text() === '›')!
    const zoomIn = viewer.findAll('.toolbar-btn').find((b) => b.text() === '+')!
    for (const button of [next, next, zoomIn, next]) await button.trigger('click')
    expect(viewer.find('.page-info').text()).toBe('4 / 5')
    expect(viewer.find('.viewer-busy').exists()).toBe(true)
    expect(viewer.find('.svg-container').element.innerHTML).toBe(renderer.markup)
    renderer.held.shift()!()
    await flushPromises()
    renderer.held.shift()!()
    await flushPromises()
    expect(renderer.rendered).toEqual(['<score/> p1 50%', '<score/> p2 50%', '<score/> p4 60%'])
    expect(viewer.find('.viewer-busy').exists()).toBe(false)
  })
})
