import { afterEach, describe, expect, it } from 'vitest'
import type { CanvasCall } from '@/__tests__/setup'
import { closeAll, openPage, settle, status, until, type Page } from '@/__tests__/page'

afterEach(closeAll)

const W = 200
const H = 100

async function openCurve(ids: string[]) {
  const page = await openPage()
  for (const id of ids) {
    page.fake.emit('tavrune-target-status', status({ target_id: id, address: `${id}.test`, probe_type: 'tcp' }))
  }
  await settle()
  await page.go('实时曲线')
  const canvas = page.wrapper.get('.probe-canvas').element as HTMLCanvasElement
  Object.defineProperty(canvas, 'clientWidth', { value: W })
  Object.defineProperty(canvas, 'clientHeight', { value: H })
  return page
}

function probe(page: Page, target_id: string, latency_ms: number | null, success = latency_ms !== null) {
  page.fake.emit('tavrune-probe', { latency_ms, success, target_id, timestamp: Date.now() })
}

function figures(page: Page) {
  return page.wrapper.findAll('.stat-item').map((item) => `${item.get('.stat-label').text()} ${item.get('.stat-value').text()}`)
}

/** The calls of the newest complete drawing pass. */
function lastPass(page: Page): CanvasCall[] {
  const canvas = page.wrapper.get('.probe-canvas').element as HTMLCanvasElement
  const calls = (canvas.getContext('2d') as unknown as { calls: CanvasCall[] }).calls
  const starts = calls.flatMap((c, i) => (c.op === 'fillRect' && c.fillStyle === '#0a1626' ? [i] : []))
  const from = starts.at(-2) ?? 0
  return calls.slice(from, starts.at(-1))
}

describe('live curve view', () => {
  it('lists the status map’s targets and shows figures only while one is chosen', async () => {
    const page = await openCurve(['a', 'b'])
    const select = page.wrapper.get('.target-select')
    expect(select.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['', '选择目标'],
      ['a', 'a.test (TCP)'],
      ['b', 'b.test (TCP)'],
    ])
    expect(page.wrapper.find('.stats').exists()).toBe(false)
    await select.setValue('b')
    expect(figures(page)).toEqual(['数据点 0', '最新延迟 - ms', '平均延迟 0.0 ms', '最大延迟 100 ms'])
    await select.setValue('')
    expect(page.wrapper.find('.stats').exists()).toBe(false)
  })

  it('keeps 120 points per target, also for targets not chosen, and works out the figures', async () => {
    const page = await openCurve(['a', 'b'])
    await page.wrapper.get('.target-select').setValue('a')
    for (let i = 0; i < 121; i++) probe(page, 'b', 40 + (i % 3))
    probe(page, 'a', 20)
    probe(page, 'a', 70)
    probe(page, 'a', null)
    await until(() => expect(figures(page)[0]).toBe('数据点 3'))
    // Newest failed; the mean counts only the successful points; all stay under the 100 ms floor.
    expect(figures(page)).toEqual(['数据点 3', '最新延迟 - ms', '平均延迟 45.0 ms', '最大延迟 100 ms'])

    await page.wrapper.get('.target-select').setValue('b')
    await until(() => expect(figures(page)[0]).toBe('数据点 120'))
    probe(page, 'b', 250.6)
    await until(() => expect(figures(page)).toEqual(['数据点 120', '最新延迟 250.6 ms', expect.any(String), '最大延迟 251 ms']))
  })

  it('draws the grid, the curve over the full width, failure dots above the bottom edge and the labels', async () => {
    const page = await openCurve(['a'])
    await page.wrapper.get('.target-select').setValue('a')
    probe(page, 'a', 50)
    probe(page, 'a', null)
    await until(() => expect(figures(page)[0]).toBe('数据点 2'))
    await until(() => expect(lastPass(page).some((c) => c.op === 'arc')).toBe(true))

    const pass = lastPass(page)
    const grid = pass.filter((c) => c.op === 'stroke' && c.strokeStyle === '#1a3a5c')
    expect(grid).toHaveLength(22)
    const curve = pass.filter((c) => (c.op === 'moveTo' || c.op === 'lineTo') && c.strokeStyle === '#22d3ee')
    expect(curve.map((c) => c.args)).toEqual([
      [0, H - (50 / 100) * H],
      [W, H],
    ])
    expect(pass.filter((c) => c.op === 'arc').map((c) => c.args.slice(0, 3))).toEqual([[W, H - 5, 3]])
    expect(pass.filter((c) => c.op === 'fillText').map((c) => [...c.args, c.fillStyle])).toEqual([
      ['100 ms', 4, 14, '#8ba3c4'],
      ['0 ms', 4, H - 4, '#8ba3c4'],
    ])
  })

  it('draws no curve for a single point and none with no target chosen', async () => {
    const page = await openCurve(['a'])
    probe(page, 'a', 30)
    await settle()
    const noChoice = lastPass(page)
    expect(noChoice.filter((c) => c.op === 'fillText').map((c) => c.args[0])).toEqual(['100 ms', '0 ms'])
    expect(noChoice.some((c) => c.strokeStyle === '#22d3ee')).toBe(false)

    await page.wrapper.get('.target-select').setValue('a')
    await until(() => expect(figures(page)[0]).toBe('数据点 1'))
    await settle()
    const single = lastPass(page)
    expect(single.some((c) => c.strokeStyle === '#22d3ee' || c.op === 'arc')).toBe(false)
  })
})
