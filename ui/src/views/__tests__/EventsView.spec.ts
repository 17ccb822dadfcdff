import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeBackend } from '@/shell/fake/backend'
import { closeAll, openPage, until, type Page } from '@/__tests__/page'

afterEach(closeAll)

function rows(page: Page) {
  return page.wrapper.findAll('.event-list tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()))
}

describe('event log view', () => {
  it('shows durations, short ids, types and times as stored', async () => {
    const fake = new FakeBackend()
    const start = new Date(2024, 2, 5, 9, 4, 5).getTime()
    const cases: [number | null, string][] = [
      [null, '-'],
      [0, '0秒'],
      [59, '59秒'],
      [60, '1分0秒'],
      [3599, '59分59秒'],
      [3600, '1时0分'],
      [3661, '1时1分'],
      [90000, '25时0分'],
    ]
    // Newest first, so the rows come back in the order of the table.
    cases.forEach(([duration_secs], i) =>
      fake.addEvent({ target_id: 'abcdefghijkl', event_type: 'down', start_ts: start - i, end_ts: null, duration_secs, detail: 'x' }),
    )
    const page = await openPage(fake)
    expect(rows(page).map((r) => r[4])).toEqual(cases.map(([, text]) => text))
    expect(rows(page)[0]).toEqual(['2024/3/5 09:04:05', '断线', 'abcdefgh...', 'x', '-'])
    expect(page.wrapper.findAll('.event-list th').map((th) => th.text())).toEqual(['时间', '类型', '目标ID', '详情', '持续时长'])
  })

  it('shows ids of up to 8 characters whole, with the dots, and any type but down as recovered', async () => {
    const fake = new FakeBackend()
    fake.addEvent({ target_id: 'abc', event_type: 'up', start_ts: 3, end_ts: null, duration_secs: null, detail: null })
    fake.addEvent({ target_id: '', event_type: 'flap', start_ts: 2, end_ts: null, duration_secs: null, detail: '' })
    fake.addEvent({ target_id: '12345678', event_type: 'down', start_ts: 0, end_ts: null, duration_secs: null, detail: null })
    const page = await openPage(fake)
    expect(rows(page).map((r) => [r[0], r[1], r[2], r[3]])).toEqual([
      [expect.any(String), '恢复', 'abc...', '-'],
      [expect.any(String), '恢复', '...', '-'],
      ['-', '断线', '12345678...', '-'],
    ])
    const colours = page.wrapper.findAll('.event-tag').map((t) => (t.element as HTMLElement).style.color)
    expect(colours).toEqual(['rgb(34, 211, 238)', 'rgb(34, 211, 238)', 'rgb(245, 101, 101)'])
  })

  it('filters by the typed id when the field is committed, not while typing', async () => {
    const fake = new FakeBackend()
    fake.addEvent({ target_id: 'keep', event_type: 'down', start_ts: 1, end_ts: null, duration_secs: null, detail: null })
    const page = await openPage(fake)
    const input = page.wrapper.get('.filter-bar input')
    expect(input.attributes('placeholder')).toBe('筛选目标ID（留空查看全部）')
    expect(fake.callsOf('get_events')).toEqual([{ targetId: null, limit: 200 }])

    const type = async (text: string) => {
      ;(input.element as HTMLInputElement).value = text
      await input.trigger('input')
    }
    await type(' Other ')
    await page.quiet()
    expect(fake.callsOf('get_events')).toHaveLength(1)
    await input.trigger('change')
    await until(() => expect(page.text('.event-list .empty-hint')).toBe('暂无事件记录'))
    expect(fake.callsOf('get_events')[1]).toEqual({ targetId: ' Other ', limit: 200 })

    await type('')
    await input.trigger('change')
    await until(() => expect(rows(page)[0][2]).toBe('keep...'))
    expect(fake.callsOf('get_events')[2]).toEqual({ targetId: null, limit: 200 })
  })

  it('reloads on 刷新 and keeps the list when a load fails', async () => {
    const fake = new FakeBackend()
    const page = await openPage(fake)
    expect(page.wrapper.get('.event-list .empty-hint').attributes('colspan')).toBe('5')
    fake.addEvent({ target_id: 't', event_type: 'down', start_ts: 1, end_ts: null, duration_secs: 5, detail: null })
    await page.go('事件日志')
    expect(fake.callsOf('get_events')).toHaveLength(1)
    await page.wrapper.get('.btn-refresh').trigger('click')
    await until(() => expect(rows(page)[0][4]).toBe('5秒'))

    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.override('get_events', () => {
      throw 'database locked'
    })
    await page.wrapper.get('.btn-refresh').trigger('click')
    await until(() => expect(error).toHaveBeenCalledWith('Failed to load events:', 'database locked'))
    expect(rows(page)[0][4]).toBe('5秒')
  })
})
