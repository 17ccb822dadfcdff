import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeBackend } from '@/shell/fake/backend'
import { closeAll, manualFrames, openPage, status, target, until } from './page'

afterEach(closeAll)

function withTargets(...targets: ReturnType<typeof target>[]) {
  const fake = new FakeBackend()
  fake.config.targets = targets
  return fake
}

describe('page frame', () => {
  it('sends the views’ start-up requests first, then subscribes three times, then asks is_monitoring', async () => {
    const { fake } = await openPage()
    const sequence = fake.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd))
    // Views in their order: targets, graphs, events, settings (whose config read follows its version).
    expect(sequence.slice(0, 4)).toEqual(['get_config', 'listen tavrune-probe', 'get_events', 'plugin:app|version'])
    const frame = sequence.filter((s) => s.startsWith('listen') || s === 'is_monitoring').slice(1)
    expect(frame).toEqual(['listen tavrune-probe', 'listen tavrune-target-status', 'listen tavrune-alert', 'is_monitoring'])
  })

  it('creates status entries only from status events and updates them from probe events', async () => {
    const page = await openPage(withTargets(target({ id: 't1', address: 'one.test' })))
    const cells = () => page.wrapper.findAll('.target-list tbody td').map((td) => td.text())

    page.fake.emit('tavrune-probe', { latency_ms: 5, success: true, target_id: 't1', timestamp: 1 })
    await page.quiet()
    expect(cells().slice(3, 6)).toEqual(['-', '0', '-'])
    await page.go('实时曲线')
    expect(page.wrapper.findAll('.target-select option')).toHaveLength(1)

    const probeTs = new Date(2024, 0, 2, 7, 8, 9).getTime()
    page.fake.emit('tavrune-target-status', status({ target_id: 't1', address: 'one.test', last_latency_ms: 12.34, fail_count: 2, last_probe_ts: probeTs }))
    await until(() => expect(cells().slice(3, 6)).toEqual(['12.3 ms', '2', '07:08:09']))
    expect(page.wrapper.findAll('.target-select option').map((o) => o.text())).toEqual(['选择目标', 'one.test (ICMP)'])

    page.fake.emit('tavrune-probe', { latency_ms: null, success: false, target_id: 't1', timestamp: probeTs + 1000 })
    await until(() => expect(cells().slice(3, 6)).toEqual(['-', '2', '07:08:10']))

    page.fake.emit('tavrune-probe', { latency_ms: 0, success: true, target_id: 't1', timestamp: probeTs })
    await until(() => expect(cells()[3]).toBe('0.0 ms'))
  })

  it('writes alerts to the console and changes nothing else', async () => {
    const page = await openPage()
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    page.fake.emit('tavrune-alert', {
      target_id: 't1', target_address: 'one.test', event_type: 'down', latency_ms: null, timestamp: 1, message: '目标 one.test 连续 3 次探测失败',
    })
    await until(() => expect(log).toHaveBeenCalledWith('[Alert]', 'down', 'one.test', '目标 one.test 连续 3 次探测失败'))
    await page.go('实时曲线')
    expect(page.wrapper.findAll('.target-select option')).toHaveLength(1)
  })

  it('starts and stops monitoring from the button, keeping the flag on a rejection', async () => {
    const page = await openPage()
    const button = () => page.wrapper.get('.monitor-btn')
    expect(button().text()).toBe('▶ 开始监控')
    expect(button().classes()).not.toContain('monitoring')

    await button().trigger('click')
    await until(() => expect(button().text()).toBe('■ 停止监控'))
    expect(button().classes()).toContain('monitoring')
    expect(page.fake.monitoring).toBe(true)

    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    page.fake.override('stop_monitoring', () => {
      throw 'stop refused'
    })
    await button().trigger('click')
    await until(() => expect(error).toHaveBeenCalledWith('stop refused'))
    expect(button().text()).toBe('■ 停止监控')
  })

  it('reads a running monitor at start, and logs a failed read', async () => {
    const running = new FakeBackend()
    running.monitoring = true
    const page = await openPage(running)
    expect(page.text('.monitor-btn')).toBe('■ 停止监控')
    page.close()

    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = new FakeBackend()
    broken.override('is_monitoring', () => {
      throw 'no state'
    })
    const second = await openPage(broken)
    await until(() => expect(error).toHaveBeenCalledWith('Failed to check monitoring:', 'no state'))
    expect(second.text('.monitor-btn')).toBe('▶ 开始监控')
  })

  it('shows one view at a time and keeps the hidden ones with their state', async () => {
    const page = await openPage()
    const roots = ['.targets-view', '.graphs-view', '.events-view', '.settings-view']
    const shown = () => roots.filter((r) => (page.wrapper.get(r).element as HTMLElement).style.display !== 'none')
    expect(shown()).toEqual(['.targets-view'])
    expect(page.wrapper.get('.nav-item.active').text()).toContain('目标监控')

    await page.wrapper.get('.btn-add').trigger('click')
    await page.wrapper.get('.add-form input[type="text"]').setValue('kept.test')
    const requests = page.fake.calls.length

    for (const [label, root] of [['实时曲线', '.graphs-view'], ['事件日志', '.events-view'], ['设置', '.settings-view']] as const) {
      await page.go(label)
      expect(shown()).toEqual([root])
      expect(page.wrapper.get('.nav-item.active').text()).toContain(label)
    }
    await page.go('目标监控')
    expect((page.wrapper.get('.add-form input[type="text"]').element as HTMLInputElement).value).toBe('kept.test')
    expect(page.fake.calls.length).toBe(requests)
  })

  it('shows the status events of one display frame together at that frame, the latest of each target', async () => {
    const frames = manualFrames()
    const page = await openPage(withTargets(target({ id: 't1', address: 'one.test' }), target({ id: 't2', address: 'two.test' })))
    const rows = () => page.wrapper.findAll('.target-list tbody tr').map((tr) => tr.findAll('td').slice(3, 5).map((td) => td.text()))
    const options = async () => {
      await page.go('实时曲线')
      const list = page.wrapper.findAll('.target-select option').map((o) => o.text())
      await page.go('目标监控')
      return list
    }
    let updates = 0
    const observer = new MutationObserver(() => updates++)
    observer.observe(page.wrapper.get('.target-list tbody').element, { subtree: true, characterData: true, childList: true })

    for (let i = 1; i <= 40; i++) {
      page.fake.emit('tavrune-target-status', status({ target_id: 't2', address: 'two.test', last_latency_ms: i, fail_count: i % 3 }))
      page.fake.emit('tavrune-probe', { latency_ms: i + 0.5, success: true, target_id: 't1', timestamp: i })
    }
    page.fake.emit('tavrune-target-status', status({ target_id: 't1', address: 'one.test', last_latency_ms: 7, fail_count: 1 }))
    page.fake.emit('tavrune-probe', { latency_ms: null, success: false, target_id: 't1', timestamp: 99 })
    // Every event delivered, the DOM updated as far as it would without a frame.
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0))
    expect(rows()).toEqual([['-', '0'], ['-', '0']])
    expect(updates).toBe(0)

    frames.step()
    await until(() => expect(rows()).toEqual([['-', '1'], ['40.0 ms', '1']]))
    observer.disconnect()
    expect(await options()).toEqual(['选择目标', 'two.test (ICMP)', 'one.test (ICMP)'])
  })
})
