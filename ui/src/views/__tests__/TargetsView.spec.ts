import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeBackend } from '@/shell/fake/backend'
import { closeAll, openPage, status, target, until, type Page } from '@/__tests__/page'

afterEach(closeAll)

async function openForm(page: Page) {
  await page.wrapper.get('.btn-add').trigger('click')
  return page.wrapper.get('.add-form')
}

function field(page: Page, label: string) {
  const row = page.wrapper.findAll('.form-row').find((r) => r.get('label').text() === label)
  if (!row) throw new Error(`no field ${label}`)
  return row.find('input').exists() ? row.get('input') : row.get('select')
}

describe('targets view', () => {
  it('toggles the form and sends nothing for an empty address', async () => {
    const page = await openPage()
    expect(page.text('.btn-add')).toBe('+ 添加目标')
    await openForm(page)
    expect(page.text('.btn-add')).toBe('取消')
    expect(page.wrapper.findAll('.form-row label').map((l) => l.text())).toEqual(['地址', '探测方式', '间隔(秒)'])
    await page.wrapper.get('.btn-save').trigger('click')
    await page.quiet()
    expect(page.fake.callsOf('add_target')).toEqual([])
    expect(page.alerts).toEqual([])
  })

  const cases = [
    { name: 'icmp', type: 'icmp', port: null, url: '', sent: { id: '', address: 'a.test', probe_type: 'icmp', interval_secs: 5, enabled: true } },
    { name: 'tcp carries its port', type: 'tcp', port: 8443, url: '', sent: { id: '', address: 'a.test', probe_type: 'tcp', port: 8443, interval_secs: 5, enabled: true } },
    { name: 'http without a URL', type: 'http', port: 22, url: '', sent: { id: '', address: 'a.test', probe_type: 'http', interval_secs: 5, enabled: true } },
    { name: 'http with a URL', type: 'http', port: null, url: 'http://a.test/up', sent: { id: '', address: 'a.test', probe_type: 'http', url: 'http://a.test/up', interval_secs: 5, enabled: true } },
  ] as const

  it.each(cases)('adds a target: $name', async ({ type, port, url, sent }) => {
    const page = await openPage()
    await openForm(page)
    await field(page, '地址').setValue('a.test')
    if (port !== null) {
      // The port is edited while tcp is chosen, then the final type decides whether it goes.
      await field(page, '探测方式').setValue('tcp')
      await field(page, '端口').setValue(String(port))
    }
    await field(page, '探测方式').setValue(type)
    if (url !== '') await field(page, 'URL').setValue(url)
    await page.wrapper.get('.btn-save').trigger('click')
    await until(() => expect(page.fake.callsOf('add_target')).toHaveLength(1))
    const [args] = page.fake.callsOf('add_target')
    expect(args.target).toEqual(sent)
    expect(Object.keys(args.target as object)).toEqual(Object.keys(sent))
  })

  it('keeps the form open after an add, clearing only address and URL, and lists the new row', async () => {
    const page = await openPage()
    await openForm(page)
    await field(page, '地址').setValue('web.test')
    await field(page, '探测方式').setValue('http')
    await field(page, 'URL').setValue('http://web.test/')
    await field(page, '间隔(秒)').setValue('9')
    await page.wrapper.get('.btn-save').trigger('click')
    await until(() => expect(page.wrapper.find('.target-list .empty-hint').exists()).toBe(false))

    const row = page.wrapper.get('.target-list tbody tr')
    expect(row.findAll('td').map((td) => td.text()).slice(1, 3)).toEqual(['web.test', 'HTTP'])
    const stored = page.fake.config.targets[0]
    expect(stored.id).not.toBe('')
    expect(page.wrapper.find('.add-form').exists()).toBe(true)
    expect((field(page, '地址').element as HTMLInputElement).value).toBe('')
    expect((field(page, 'URL').element as HTMLInputElement).value).toBe('')
    expect((field(page, '探测方式').element as HTMLSelectElement).value).toBe('http')
    expect((field(page, '间隔(秒)').element as HTMLInputElement).value).toBe('9')
  })

  it('keeps the form as it was when the back end rejects an emptied interval', async () => {
    const page = await openPage()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openForm(page)
    await field(page, '地址').setValue('a.test')
    await field(page, '间隔(秒)').setValue('')
    await page.wrapper.get('.btn-save').trigger('click')
    await until(() => expect(error).toHaveBeenCalledWith('Failed to add target:', expect.stringContaining('invalid args `target` for command `add_target`')))
    expect(page.fake.callsOf('add_target')[0].target).toMatchObject({ interval_secs: '' })
    expect((field(page, '地址').element as HTMLInputElement).value).toBe('a.test')
    expect(page.wrapper.find('.target-list .empty-hint').exists()).toBe(true)
  })

  it('shows the four-line probe message, with N/A for a failed probe, and the rejection text', async () => {
    const fake = new FakeBackend()
    const row = target({ id: 't1', address: 'one.test', probe_type: 'tcp', port: 22, group: 'lab' })
    fake.config.targets = [row]
    const page = await openPage(fake)
    const results = [
      { target_id: 't1', success: true, latency_ms: 12.5, timestamp: 1, error: null },
      { target_id: 't1', success: false, latency_ms: null, timestamp: 1, error: 'connection refused' },
    ]
    fake.override('test_probe', () => results.shift() ?? Promise.reject('probe thread gone'))
    const testButton = () => page.wrapper.get('.btn-sm:not(.btn-danger)')

    for (let i = 0; i < 3; i++) {
      await testButton().trigger('click')
      await until(() => expect(page.alerts).toHaveLength(i + 1))
    }
    expect(page.alerts).toEqual([
      '探测结果:\n成功: true\n延迟: 12.50 ms\n错误: 无',
      '探测结果:\n成功: false\n延迟: N/A ms\n错误: connection refused',
      '探测失败: probe thread gone',
    ])
    expect(fake.callsOf('test_probe')[0].target).toEqual(row)
  })

  it('removes a row at once, without asking', async () => {
    const fake = new FakeBackend()
    fake.config.targets = [target({ id: 't1', address: 'one.test' }), target({ id: 't2', address: 'two.test' })]
    const page = await openPage(fake)
    const confirm = vi.spyOn(window, 'confirm')
    await page.wrapper.findAll('.btn-danger')[0].trigger('click')
    await until(() => expect(page.wrapper.findAll('.target-list tbody tr')).toHaveLength(1))
    expect(fake.callsOf('remove_target')).toEqual([{ targetId: 't1' }])
    expect(page.text('.target-list tbody tr')).toContain('two.test')
    expect(confirm).not.toHaveBeenCalled()
  })

  it('colours the status dot by online state and the failure threshold', async () => {
    const fake = new FakeBackend()
    fake.config.general.fail_threshold = 3
    fake.config.targets = ['none', 'up', 'failing', 'down'].map((id) => target({ id, address: `${id}.test` }))
    const page = await openPage(fake)
    fake.emit('tavrune-target-status', status({ target_id: 'up', online: true, fail_count: 5 }))
    fake.emit('tavrune-target-status', status({ target_id: 'failing', online: false, fail_count: 2 }))
    fake.emit('tavrune-target-status', status({ target_id: 'down', online: false, fail_count: 3 }))
    const colours = () => page.wrapper.findAll('.status-dot').map((d) => (d.element as HTMLElement).style.background)
    await until(() => expect(colours()).toEqual(['rgb(34, 211, 238)', 'rgb(34, 211, 238)', 'rgb(245, 185, 68)', 'rgb(245, 101, 101)']))
  })

  it('shows the hint row for an empty list and no table when the first read fails', async () => {
    const page = await openPage()
    expect(page.text('.target-list .empty-hint')).toBe('暂无目标，点击右上角"添加目标"开始监控')
    expect(page.wrapper.get('.target-list .empty-hint').attributes('colspan')).toBe('7')
    expect(page.wrapper.findAll('.target-list th').map((th) => th.text())).toEqual(['状态', '地址', '方式', '延迟', '失败', '最后探测', '操作'])
    page.close()

    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = new FakeBackend()
    broken.override('get_config', () => {
      throw 'config gone'
    })
    const second = await openPage(broken)
    expect(second.wrapper.find('.target-list').exists()).toBe(false)
    expect(error).toHaveBeenCalledWith('Failed to load config:', 'config gone')
  })
})
