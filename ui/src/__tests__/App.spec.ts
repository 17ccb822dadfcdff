import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeBackend } from '@/shell/fake/backend'
import { closeAll, openPage, settle, status, target, until } from './page'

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
    await settle()
    expect(cells().slice(3, 6)).toEqual(['-', '0', '-'])
    await page.go('实时曲线')
    expect(page.wrapper.findAll('.target-select option')).toHaveLength(1)

    const probeTs = new Date(2024, 0, 2, 7, 8, 9).getTime()
    page.fake.emit('tavrune-target-status', status({ target_id: 't1', address: 'one.test', last_latency_ms: 12.34, fail_count: 2, last_probe_ts: probeTs }))
    await settle()
    expect(cells().slice(3, 6)).toEqual(['12.3 ms', '2', '07:08:09'])
    expect(page.wrapper.findAll('.target-select option').map((o) => o.text())).toEqual(['选择目标', 'one.test (ICMP)'])

    page.fake.emit('tavrune-probe', { latency_ms: null, success: false, target_id: 't1', timestamp: probeTs + 1000 })
    await settle()
    expect(cells().slice(3, 6)).toEqual(['-', '2', '07:08:10'])

    page.fake.emit('tavrune-probe', { latency_ms: 0, success: true, target_id: 't1', timestamp: probeTs })
    await settle()
    expect(cells()[3]).toBe('0.0 ms')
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
})
