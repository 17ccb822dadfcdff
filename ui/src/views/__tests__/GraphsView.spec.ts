import { afterEach, describe, expect, it, vi } from 'vitest'
import type { CanvasCall } from '@/__tests__/setup'
import { closeAll, manualFrames, mediaChanged, openPage, resized, status, until, type Page } from '@/__tests__/page'

afterEach(closeAll)

const W = 200
const H = 100

async function openCurve(ids: string[]) {
  const page = await openPage()
  for (const id of ids) {
    page.fake.emit('tavrune-target-status', status({ target_id: id, address: `${id}.test`, probe_type: 'tcp' }))
  }
  await page.quiet()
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

function canvasCalls(page: Page): CanvasCall[] {
  const canvas = page.wrapper.get('.probe-canvas').element as HTMLCanvasElement
  return (canvas.getContext('2d') as unknown as { calls: CanvasCall[] }).calls
}

/** The calls of the newest drawing pass (a pass draws at once, so it is complete). */
function lastPass(page: Page): CanvasCall[] {
  const calls = canvasCalls(page)
  const starts = calls.flatMap((c, i) => (c.op === 'fillRect' && c.fillStyle === '#0a1626' ? [i] : []))
  return calls.slice(starts.at(-1) ?? 0)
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
    await page.quiet()
    const noChoice = lastPass(page)
    expect(noChoice.filter((c) => c.op === 'fillText').map((c) => c.args[0])).toEqual(['100 ms', '0 ms'])
    expect(noChoice.some((c) => c.strokeStyle === '#22d3ee')).toBe(false)

    await page.wrapper.get('.target-select').setValue('a')
    await until(() => expect(figures(page)[0]).toBe('数据点 1'))
    await page.quiet()
    const single = lastPass(page)
    expect(single.some((c) => c.strokeStyle === '#22d3ee' || c.op === 'arc')).toBe(false)
  })
})

describe('live curve view, pass by pass', () => {
  // The canvas's displayed size and the page's pixel ratio, as the test sets them.
  async function openStepped() {
    const frames = manualFrames()
    const page = await openPage()
    page.fake.emit('tavrune-target-status', status({ target_id: 'a', address: 'a.test', probe_type: 'tcp' }))
    page.fake.emit('tavrune-target-status', status({ target_id: 'b', address: 'b.test', probe_type: 'tcp' }))
    await page.quiet()
    await page.go('实时曲线')
    const canvas = page.wrapper.get('.probe-canvas').element as HTMLCanvasElement
    // `row`: the height the figures row takes from the canvas area while it is shown.
    const size = { width: W, height: H, ratio: 1, row: 0 }
    Object.defineProperty(canvas, 'clientWidth', { get: () => size.width })
    Object.defineProperty(canvas, 'clientHeight', {
      get: () => size.height - (page.wrapper.find('.stats').exists() ? size.row : 0),
    })
    vi.spyOn(window, 'devicePixelRatio', 'get').mockImplementation(() => size.ratio)
    // Every assignment of the backing size, which reallocates and clears the store.
    const stores: string[] = []
    const store = { width: 0, height: 0 }
    for (const side of ['width', 'height'] as const) {
      Object.defineProperty(canvas, side, {
        get: () => store[side],
        set: (value: number) => {
          store[side] = value
          stores.push(`${side} ${value}`)
        },
      })
    }
    await page.wrapper.get('.target-select').setValue('a')
    probe(page, 'a', 20)
    probe(page, 'a', 30)
    await page.quiet()
    const drawings = () => canvasCalls(page).filter((c) => c.op === 'fillRect' && c.fillStyle === '#0a1626').length
    return { page, frames, size, stores, store, drawings }
  }

  it('leaves the canvas as it is while nothing it shows changes, and then asks for no frame', async () => {
    const { page, frames, drawings } = await openStepped()
    const before = drawings()
    frames.step()
    expect(frames.waiting()).toBe(0)
    // A status change runs a pass at once; the picture's inputs are the same.
    page.fake.emit('tavrune-target-status', status({ target_id: 'b', address: 'b.test', probe_type: 'tcp', fail_count: 3 }))
    await page.quiet()
    // A probe of a target that is not chosen fills its history only.
    probe(page, 'b', 99)
    await page.quiet()
    frames.step()
    expect(drawings()).toBe(before)
    expect(frames.waiting()).toBe(0)
    // Sizes told but unchanged.
    resized(page.wrapper.get('.probe-canvas').element)
    mediaChanged()
    frames.step()
    expect(drawings()).toBe(before)
  })

  const changes: { name: string; change: (s: Awaited<ReturnType<typeof openStepped>>) => Promise<void> | void }[] = [
    { name: 'a new point of the chosen target', change: ({ page }) => probe(page, 'a', 40) },
    { name: 'another choice', change: ({ page }) => page.wrapper.get('.target-select').setValue('b') },
    { name: 'no choice', change: ({ page }) => page.wrapper.get('.target-select').setValue('') },
    { name: 'a wider canvas', change: ({ page, size }) => {
      size.width = W + 10
      resized(page.wrapper.get('.probe-canvas').element)
    } },
    { name: 'a lower canvas', change: ({ page, size }) => {
      size.height = H - 10
      resized(page.wrapper.get('.probe-canvas').element)
    } },
    { name: 'another pixel ratio', change: ({ size }) => {
      size.ratio = 2
      mediaChanged()
    } },
    { name: 'the view hidden', change: async ({ page, size }) => {
      await page.go('目标监控')
      size.width = 0
      size.height = 0
      resized(page.wrapper.get('.probe-canvas').element)
    } },
  ]

  it.each(changes)('draws once after $name, and the frame series ends again', async ({ change }) => {
    const stepped = await openStepped()
    const before = stepped.drawings()
    await change(stepped)
    await stepped.page.quiet()
    for (let i = 0; i < 3; i++) stepped.frames.step()
    expect(stepped.drawings()).toBe(before + 1)
    expect(stepped.frames.waiting()).toBe(0)
  })

  it('draws the chosen target’s new points at the next frame while the view is hidden and when shown again', async () => {
    const { page, frames, size, drawings } = await openStepped()
    const canvas = page.wrapper.get('.probe-canvas').element
    await page.go('目标监控')
    size.width = 0
    size.height = 0
    resized(canvas)
    frames.step()
    const hidden = drawings()
    probe(page, 'a', 60)
    await page.quiet()
    expect(drawings()).toBe(hidden + 1)
    expect(lastPass(page).filter((c) => c.op === 'fillText').map((c) => c.args[0])).toEqual(['100 ms', '0 ms'])
    await page.go('实时曲线')
    size.width = W
    size.height = H
    resized(canvas)
    expect(drawings()).toBe(hidden + 2)
    const curve = lastPass(page).filter((c) => (c.op === 'moveTo' || c.op === 'lineTo') && c.strokeStyle === '#22d3ee')
    expect(curve.map((c) => c.args)).toEqual([
      [0, H - 0.2 * H],
      [W / 2, H - 0.3 * H],
      [W, H - 0.6 * H],
    ])
  })

  it('measures the canvas after a choice has shown or hidden the figures row', async () => {
    const { page, size, store } = await openStepped()
    size.row = 40
    await page.wrapper.get('.target-select').setValue('')
    expect(store.height).toBe(H)
    await page.wrapper.get('.target-select').setValue('b')
    expect(store.height).toBe(H - 40)
  })

  it('keeps the backing store while its size stays, and sizes it at the device resolution', async () => {
    const { page, frames, size, stores, store } = await openStepped()
    expect(store).toEqual({ width: W, height: H })
    const sized = stores.length
    probe(page, 'a', 50)
    await page.quiet()
    frames.step()
    expect(stores.length).toBe(sized)
    size.ratio = 1.5
    size.width = 201
    resized(page.wrapper.get('.probe-canvas').element)
    await page.quiet()
    expect(store).toEqual({ width: 301, height: 150 })
    const transform = canvasCalls(page).filter((c) => c.op === 'setTransform').at(-1)
    expect(transform?.args).toEqual([1.5, 0, 0, 1.5, 0, 0])
  })
})
