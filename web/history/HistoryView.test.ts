import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { HistoryRecord } from './historyStore'

const store = vi.hoisted(() => ({
  listHistory: vi.fn(),
  historyFileProblem: vi.fn(),
  deleteHistoryRecord: vi.fn(),
  deleteHistoryRecords: vi.fn(),
  readTextFile: vi.fn(),
  writeTextFile: vi.fn(),
}))
const platform = vi.hoisted(() => ({ save: vi.fn(), run: vi.fn(), push: vi.fn() }))
vi.mock('./historyStore', () => store)
vi.mock('../platform/dialog', () => ({ save: platform.save }))
vi.mock('../platform/process', () => ({
  Command: { create: (...spec: unknown[]) => ({ execute: () => platform.run(...spec) }) },
}))
vi.mock('../platform/path', () => ({
  tempDir: async () => '/tmp/t',
  join: async (...parts: string[]) => parts.join('/'),
  BaseDirectory: { Temp: 'TEMP' },
}))
vi.mock('vue-router', () => ({ useRouter: () => ({ push: platform.push }) }))

import HistoryView from './HistoryView.vue'

const now = Date.now()
const records: HistoryRecord[] = [
  { id: 'a', createdAt: now, imagePath: '/img/a.png', thumbnailPath: '/data/history/a_thumb.png',
    musicXmlPath: '/data/history/a.musicxml', status: 'success', title: '曲/名: 1', composer: 'Bach',
    systemCount: 2, measureCount: 0, duration: 12.34 },
  { id: 'b', createdAt: now - 1, imagePath: '/img/b.png', thumbnailPath: 'data:image/png;base64,AA==',
    status: 'success', title: '', composer: '' },
  { id: 'c', createdAt: now - 2, imagePath: '/img/c.png', thumbnailPath: '', status: 'failed',
    errorMessage: '', duration: 3 },
]

let view: VueWrapper
let stored: HistoryRecord[]
const confirm = vi.fn(() => true)
const alert = vi.fn()

async function show() {
  view = mount(HistoryView)
  await flushPromises()
}
const headerButtons = () => view.findAll('.header-actions button').map((b) => b.text())
const card = (id: string) => view.find(`.history-card[data-id="${id}"]`)
const selected = () => view.findAll('.history-card.selected').map((c) => c.attributes('data-id'))
async function click(target: { trigger: (e: string) => Promise<void> }) {
  await target.trigger('click')
  await flushPromises()
}
const button = (text: string) => view.findAll('.header-actions button').find((b) => b.text() === text)!

beforeEach(() => {
  stored = [...records]
  store.listHistory.mockImplementation(async () => [...stored])
  store.deleteHistoryRecord.mockImplementation(async (id: string) => {
    stored = stored.filter((r) => r.id !== id)
  })
  store.deleteHistoryRecords.mockImplementation(async (ids: string[]) => {
    stored = stored.filter((r) => !ids.includes(r.id))
  })
  store.historyFileProblem.mockReturnValue(null)
  platform.run.mockResolvedValue({ code: 0, signal: null, stdout: '', stderr: '' })
  localStorage.clear()
  store.readTextFile.mockResolvedValue('<score-partwise/>')
  store.writeTextFile.mockResolvedValue(undefined)
  vi.stubGlobal('confirm', confirm)
  vi.stubGlobal('alert', alert)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  view?.unmount()
  vi.clearAllMocks()
  vi.unstubAllGlobals()
})

describe('looks', () => {
  test('loading, then empty with a way to start', async () => {
    let answer!: (list: HistoryRecord[]) => void
    store.listHistory.mockReturnValueOnce(new Promise((r) => (answer = r)))
    view = mount(HistoryView)
    expect(view.find('.loading').text()).toBe('加载中...')
    answer([])
    await flushPromises()
    expect(store.listHistory).toHaveBeenCalledWith(1000)
    expect(view.find('.empty').text()).toContain('暂无识别记录')
    expect(headerButtons()).toEqual([])
    await click(view.find('.empty button'))
    expect(platform.push).toHaveBeenCalledWith('/')
  })

  test('cards show their fields, fallbacks, thumbnails and actions', async () => {
    await show()
    expect(view.findAll('.group-label').map((g) => g.text())).toEqual(['今天'])
    const a = card('a')
    expect([a.find('.title').text(), a.find('.composer').text()]).toEqual(['曲/名: 1', 'Bach'])
    expect(a.findAll('.stat').map((s) => s.text())).toEqual(['2 行', '12.3s'])
    expect(a.find('img').attributes('src')).toBe('asset://localhost/%2Fdata%2Fhistory%2Fa_thumb.png')
    expect(a.findAll('.actions button').map((b) => b.attributes('title'))).toEqual(['导出 MusicXML', '用 MuseScore 打开', '删除'])

    const b = card('b')
    expect([b.find('.title').text(), b.find('.composer').text()]).toEqual(['未命名乐曲', '未知作曲家'])
    expect(b.find('img').attributes()).toMatchObject({ src: 'data:image/png;base64,AA==', alt: '未命名乐曲' })
    expect(b.find('.actions').exists()).toBe(false) // a later page of a run: no MusicXML

    const c = card('c')
    expect(c.classes()).toEqual(expect.arrayContaining(['failed', 'no-thumb']))
    expect(c.find('.thumb-placeholder').exists()).toBe(true)
    expect(c.find('.badge').text()).toBe('失败')
    expect(c.find('.error-text').text()).toBe('识别失败')
    expect(c.find('.actions').exists()).toBe(false)
  })

  test('a thumbnail that fails to load turns into the placeholder', async () => {
    await show()
    await card('a').find('img').trigger('error')
    expect(card('a').find('img').exists()).toBe(false)
    expect(card('a').classes()).toContain('no-thumb')
  })
})

describe('selection', () => {
  test('select all and select mode', async () => {
    await show()
    const steps: [string | null, string[], (string | undefined)[]][] = [
      [null, ['选择', '全选'], []],
      ['全选', ['选择', '取消全选', '删除 (3)'], ['a', 'b', 'c']],
      ['取消全选', ['选择', '全选'], []],
      ['全选', ['选择', '取消全选', '删除 (3)'], ['a', 'b', 'c']],
      ['选择', ['完成选择', '删除 (3)'], ['a', 'b', 'c']], // entering keeps the selection
      ['完成选择', ['选择', '全选'], []], // leaving clears it
    ]
    for (const [press, buttons, ids] of steps) {
      if (press) await click(button(press))
      expect(headerButtons(), `after ${press}`).toEqual(buttons)
      expect(selected(), `after ${press}`).toEqual(ids)
    }
    expect(button(' 删除 (3) '.trim())).toBeUndefined() // nothing selected now
  })

  test('a card toggles in select mode and reopens outside it, even when all are selected', async () => {
    await show()
    await click(button('全选'))
    expect(view.find('.check').exists()).toBe(false)
    await click(card('b'))
    expect(platform.push).toHaveBeenCalledWith({
      name: 'result', query: { historyId: 'b', imagePath: '/img/b.png', musicXmlPath: '' },
    })
    await click(button('取消全选'))
    await click(button('选择'))
    await click(card('a'))
    await click(card('c'))
    expect(selected()).toEqual(['a', 'c'])
    expect(card('a').find('.check').text()).toBe('✓')
    await click(card('a'))
    expect(selected()).toEqual(['c'])
    // Action buttons act in select mode and leave the selection alone.
    await click(card('a').find('.actions button'))
    expect(selected()).toEqual(['c'])
    expect(platform.push).toHaveBeenCalledTimes(1)
  })
})

describe('deleting', () => {
  test('the selection, after a confirmation', async () => {
    await show()
    await click(button('选择'))
    await click(card('a'))
    await click(card('c'))
    confirm.mockReturnValueOnce(false)
    await click(button('删除 (2)'))
    expect(confirm).toHaveBeenCalledWith('确定删除 2 条历史记录吗？')
    expect(store.deleteHistoryRecords).not.toHaveBeenCalled()
    await click(button('删除 (2)'))
    expect(store.deleteHistoryRecords).toHaveBeenCalledWith(['a', 'c'])
    expect(view.findAll('.history-card').map((c) => c.attributes('data-id'))).toEqual(['b'])
    expect(headerButtons()).toEqual(['选择', '全选'])
  })

  test('a failed delete alerts and keeps selection and select mode', async () => {
    await show()
    await click(button('选择'))
    await click(card('b'))
    store.deleteHistoryRecords.mockRejectedValueOnce('disk full')
    await click(button('删除 (1)'))
    expect(console.error).toHaveBeenCalledWith('Failed to delete:', 'disk full')
    expect(alert).toHaveBeenCalledWith('删除失败，请重试')
    expect(headerButtons()).toEqual(['完成选择', '删除 (1)'])
    expect(view.findAll('.history-card')).toHaveLength(3)
  })

  test("a selected record deleted by its own button stays counted in the selection", async () => {
    await show()
    await click(button('全选'))
    await click(card('a').find('.actions button[title="删除"]'))
    expect(confirm).toHaveBeenCalledWith('确定删除这条历史记录吗？')
    expect(store.deleteHistoryRecord).toHaveBeenCalledWith('a')
    expect(card('a').exists()).toBe(false)
    expect(headerButtons()).toEqual(['选择', '全选', '删除 (3)'])
  })
})

describe('export and the editor', () => {
  const exportButton = () => card('a').find('.actions button[title="导出 MusicXML"]')
  const openButton = () => card('a').find('.actions button[title="用 MuseScore 打开"]')

  test('export reads, asks where with the title unchanged, and writes there', async () => {
    await show()
    platform.save.mockResolvedValueOnce('/home/u/out.musicxml')
    await click(exportButton())
    expect(store.readTextFile).toHaveBeenCalledWith('/data/history/a.musicxml')
    expect(platform.save).toHaveBeenCalledWith({
      filters: [{ name: 'MusicXML', extensions: ['musicxml', 'xml'] }], defaultPath: '曲/名: 1.musicxml',
    })
    expect(store.writeTextFile).toHaveBeenCalledWith('/home/u/out.musicxml', '<score-partwise/>')

    platform.save.mockResolvedValueOnce(null)
    await click(exportButton())
    expect(store.writeTextFile).toHaveBeenCalledTimes(1)
    expect(alert).not.toHaveBeenCalled()
  })

  test('a missing MusicXML file fails before any dialog', async () => {
    await show()
    store.readTextFile.mockRejectedValueOnce('not found')
    await click(exportButton())
    expect(platform.save).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith('Export failed:', 'not found')
    expect(alert).toHaveBeenCalledWith('导出失败，请重试')
  })

  test('open in the editor writes a temporary copy and runs the opener on it', async () => {
    await show()
    const before = Date.now()
    await click(openButton())
    const [name, text, options] = store.writeTextFile.mock.calls[0]
    expect([text, options]).toEqual(['<score-partwise/>', { baseDir: 'TEMP' }])
    const stamp = Number(/^omr_export_(\d+)\.musicxml$/.exec(name)?.[1])
    expect(stamp).toBeGreaterThanOrEqual(before)
    expect(stamp).toBeLessThanOrEqual(Date.now())
    expect(platform.run).toHaveBeenCalledWith('open', [`/tmp/t/${name}`], {})
    expect(alert).not.toHaveBeenCalled()
    platform.run.mockRejectedValueOnce('not allowed')
    await click(openButton())
    expect(console.error).toHaveBeenCalledWith('Open in MuseScore failed:', 'not allowed')
    expect(alert).toHaveBeenCalledWith('打开失败，请重试')
  })

  test('an opener that exits with a failure, as with no application for the file, shows the alert', async () => {
    await show()
    platform.run.mockResolvedValueOnce({ code: 3, signal: null, stdout: '', stderr: 'no method available\n' })
    await click(openButton())
    expect(console.error).toHaveBeenCalledWith('Open in MuseScore failed:', 'open exited with 3: no method available')
    expect(alert).toHaveBeenCalledWith('打开失败，请重试')
  })

  test('with an export directory set, the save dialog proposes the file there', async () => {
    localStorage.setItem('melvar-omr-settings', JSON.stringify({ inferenceDevice: 'cpu', exportDir: '/home/u/乐谱' }))
    await show()
    platform.save.mockResolvedValueOnce(null)
    await click(exportButton())
    expect(platform.save).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: '/home/u/乐谱/曲/名: 1.musicxml' }))
  })
})

describe('a damaged history file', () => {
  test.each([
    [{ kind: 'set-aside', path: '/data/db/history.unreadable-x.json', recovered: 2 },
      '历史记录文件已损坏，原文件已另存为 /data/db/history.unreadable-x.json，其中可恢复的 2 条记录已重新列出'],
    [{ kind: 'set-aside', path: '/data/db/history.unreadable-x.json', recovered: 0 },
      '历史记录文件已损坏，原文件已另存为 /data/db/history.unreadable-x.json'],
    [{ kind: 'unparsable', recovered: 3 }, '历史记录文件已损坏，这里列出其中可恢复的 3 条记录；文件本身未做更改'],
    [{ kind: 'unreadable', error: 'permission denied' }, '历史记录文件无法读取：permission denied'],
  ])('%j is told above the list', async (problem, text) => {
    store.historyFileProblem.mockReturnValue(problem)
    await show()
    expect(view.find('.file-notice').text()).toBe(text)
    expect(view.findAll('.history-card')).toHaveLength(3)
  })

  test('a file without problems shows no notice', async () => {
    await show()
    expect(view.find('.file-notice').exists()).toBe(false)
  })
})
