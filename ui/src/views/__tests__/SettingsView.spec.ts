import { afterEach, describe, expect, it, vi } from 'vitest'
import type { FakeContext } from '@/shell/fake/backend'
import { FakeBackend } from '@/shell/fake/backend'
import { closeAll, openPage, target, until, type Page } from '@/__tests__/page'

afterEach(closeAll)

function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function updateArea(page: Page) {
  return page.wrapper.get('.update-area')
}

function updateError(page: Page) {
  const line = page.wrapper.find('.update-error')
  return line.exists() ? line.text() : null
}

function row(page: Page, label: string) {
  const found = page.wrapper.findAll('.setting-row').find((r) => r.get('label').text() === label)
  if (!found) throw new Error(`no row ${label}`)
  return found
}

async function openSettings(fake = new FakeBackend()) {
  const page = await openPage(fake)
  await page.go('设置')
  return page
}

/** A download the test steps through: each step sends one progress message. */
function steppedDownload(fake: FakeBackend) {
  const steps: { message: unknown; gate: ReturnType<typeof deferred> }[] = []
  const done = deferred<null>()
  fake.override('plugin:updater|download_and_install', async (args, ctx: FakeContext) => {
    for (const step of steps) {
      await step.gate.promise
      ctx.send(args.onEvent as number, step.message)
    }
    return done.promise
  })
  return {
    step(message: unknown) {
      const gate = deferred()
      steps.push({ message, gate })
      return () => gate.resolve(undefined)
    },
    done,
  }
}

describe('settings view', () => {
  it('shows the about block with the version and the start of the update area', async () => {
    const page = await openSettings()
    expect(page.text('.about-title')).toBe('塔弗伦 Tavrune')
    expect(page.text('.about-tagline')).toBe('多目标连通性监控 · 断线告警 · 链路追踪')
    expect(page.text('.about-version')).toBe('v1.2.0')
    const icon = page.wrapper.get('.about-icon')
    expect(icon.attributes()).toMatchObject({ src: '/icon.svg', alt: '', draggable: 'false' })
    expect(updateArea(page).get('.btn-update').text()).toBe('检查更新')
    expect(page.fake.callsOf('plugin:app|version')).toHaveLength(1)
  })

  it('works without the version line when the version request fails', async () => {
    const fake = new FakeBackend()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.override('plugin:app|version', () => {
      throw 'no app'
    })
    const page = await openSettings(fake)
    await until(() => expect(page.wrapper.findAll('.btn-save')).toHaveLength(2))
    expect(page.wrapper.find('.about-version').exists()).toBe(false)
    expect(error).toHaveBeenCalledWith('Failed to read app version:', 'no app')
  })

  it('checks, finds nothing and offers no further check', async () => {
    const fake = new FakeBackend()
    const answer = deferred<null>()
    fake.override('plugin:updater|check', () => answer.promise)
    const page = await openSettings(fake)
    await updateArea(page).get('.btn-update').trigger('click')
    expect(updateArea(page).text()).toBe('正在检查更新…')
    answer.resolve(null)
    await until(() => expect(updateArea(page).get('.update-text.success').text()).toBe('已是最新版本'))
    expect(updateArea(page).find('button').exists()).toBe(false)
  })

  it('shows a failed check with a new-check button and empties the error line when checking again', async () => {
    const fake = new FakeBackend()
    fake.checkError = 'network down'
    const page = await openSettings(fake)
    await updateArea(page).get('.btn-update').trigger('click')
    await until(() => expect(updateError(page)).toBe('检查更新失败：network down'))
    expect(updateArea(page).get('.btn-update').text()).toBe('重新检查更新')

    const answer = deferred<null>()
    fake.override('plugin:updater|check', () => answer.promise)
    await updateArea(page).get('.btn-update').trigger('click')
    expect(updateError(page)).toBeNull()
    expect(updateArea(page).text()).toBe('正在检查更新…')
    answer.resolve(null)
    await until(() => expect(updateArea(page).text()).toBe('已是最新版本'))
  })

  it('downloads an update of known length, never showing 100 %, then installs and restarts', async () => {
    const fake = new FakeBackend()
    fake.update = { version: '1.3.0', contentLength: 1000, chunks: [] }
    const download = steppedDownload(fake)
    const started = download.step({ event: 'Started', data: { contentLength: 1000 } })
    const chunks = [333, 332, 334].map((chunkLength) => download.step({ event: 'Progress', data: { chunkLength } }))
    const finished = download.step({ event: 'Finished' })
    const page = await openSettings(fake)

    await updateArea(page).get('.btn-update').trigger('click')
    await until(() => expect(updateArea(page).get('.update-available').text()).toContain('发现新版本 v1.3.0'))
    expect(updateArea(page).get('.update-text.accent').text()).toBe('发现新版本 v1.3.0')
    await updateArea(page).get('.btn-update.primary').trigger('click')
    expect(updateArea(page).get('.update-progress .update-text').text()).toBe('正在下载 0%')

    started()
    const shown: string[] = []
    for (const chunk of chunks) {
      const before = updateArea(page).text()
      chunk()
      await until(() => expect(updateArea(page).text()).not.toBe(before))
      shown.push(updateArea(page).get('.update-text').text())
    }
    expect(shown).toEqual(['正在下载 33%', '正在下载 67%', '正在下载 99%'])
    expect((updateArea(page).get('.update-fill').element as HTMLElement).style.width).toBe('99%')

    finished()
    await until(() => expect(updateArea(page).text()).toBe('正在安装，完成后将自动重启…'))
    expect(fake.restarted).toBe(false)
    download.done.resolve(null)
    await until(() => expect(fake.restarted).toBe(true))
    expect(fake.callsOf('plugin:updater|download_and_install')[0]).toMatchObject({ update: 1 })
  })

  it('stays at 0 % for a download of unannounced length', async () => {
    const fake = new FakeBackend()
    fake.update = { version: '1.3.0', contentLength: null, chunks: [] }
    const download = steppedDownload(fake)
    const steps = [
      download.step({ event: 'Started', data: { contentLength: null } }),
      download.step({ event: 'Progress', data: { chunkLength: 500 } }),
    ]
    const finished = download.step({ event: 'Finished' })
    const page = await openSettings(fake)
    await updateArea(page).get('.btn-update').trigger('click')
    await until(() => expect(updateArea(page).find('.btn-update.primary').exists()).toBe(true))
    await updateArea(page).get('.btn-update.primary').trigger('click')
    const delivered = page.traffic.delivered
    for (const step of steps) step()
    await until(() => expect(page.traffic.delivered).toBe(delivered + steps.length))
    expect(updateArea(page).get('.update-text').text()).toBe('正在下载 0%')
    finished()
    await until(() => expect(updateArea(page).text()).toBe('正在安装，完成后将自动重启…'))
  })

  it.each([
    ['the install', (fake: FakeBackend) => (fake.installError = 'signature mismatch'), '更新失败：signature mismatch'],
    ['the restart', (fake: FakeBackend) => fake.override('plugin:process|restart', () => Promise.reject('cannot restart')), '更新失败：cannot restart'],
  ])('shows a failure of %s and offers a new check', async (_name, breakIt, text) => {
    const fake = new FakeBackend()
    fake.update = { version: '1.3.0', contentLength: 10, chunks: [10] }
    breakIt(fake)
    const page = await openSettings(fake)
    await updateArea(page).get('.btn-update').trigger('click')
    await until(() => expect(updateArea(page).find('.btn-update.primary').exists()).toBe(true))
    await updateArea(page).get('.btn-update.primary').trigger('click')
    await until(() => expect(updateError(page)).toBe(text))
    expect(updateArea(page).get('.btn-update').text()).toBe('重新检查更新')
  })

  it('saves both sections from either button with the target list as it is now', async () => {
    const fake = new FakeBackend()
    fake.config.targets = [target({ id: 'old', address: 'old.test' })]
    fake.config.alert.webhook_type = 'slack'
    const page = await openSettings(fake)
    await until(() => expect(page.wrapper.findAll('.btn-save')).toHaveLength(2))

    // A target is added in the targets view after this view read its copy.
    await page.go('目标监控')
    await page.wrapper.get('.btn-add').trigger('click')
    await page.wrapper.get('.add-form input[type="text"]').setValue('new.test')
    await page.wrapper.get('.add-form .btn-save').trigger('click')
    await until(() => expect(fake.config.targets).toHaveLength(2))
    await page.go('设置')

    expect((row(page, 'Webhook URL').get('input').element as HTMLInputElement).value).toBe('')
    expect((row(page, 'Webhook 类型').get('select').element as HTMLSelectElement).selectedIndex).toBe(-1)
    await row(page, '断线判定（连续失败次数）').get('input').setValue('4')
    await row(page, '声音告警').get('input').setValue(false)
    await row(page, 'Webhook URL').get('input').setValue('x')
    await row(page, 'Webhook URL').get('input').setValue('')
    await page.wrapper.findAll('.btn-save')[1].trigger('click')
    await until(() => expect(page.alerts).toEqual(['设置已保存']))

    const [saved] = fake.callsOf('save_config') as { config: typeof fake.config }[]
    expect(saved.config.general.fail_threshold).toBe(4)
    expect(saved.config.alert).toEqual({ desktop_notify: true, sound: false, webhook_url: '', webhook_type: 'slack' })
    expect(saved.config.targets.map((t) => t.address)).toEqual(['old.test', 'new.test'])
    expect(fake.config.targets).toHaveLength(2)
  })

  it('saves nothing when the configuration cannot be read again, and shows a rejected save', async () => {
    const fake = new FakeBackend()
    const page = await openSettings(fake)
    await until(() => expect(page.wrapper.findAll('.btn-save')).toHaveLength(2))
    fake.override('get_config', () => {
      throw 'config locked'
    })
    await page.wrapper.findAll('.btn-save')[0].trigger('click')
    await until(() => expect(page.alerts).toEqual(['保存失败: config locked']))
    expect(fake.callsOf('save_config')).toHaveLength(0)

    fake.override('get_config', () => JSON.parse(JSON.stringify(fake.config)))
    await row(page, '探测间隔（秒）').get('input').setValue('')
    await page.wrapper.findAll('.btn-save')[0].trigger('click')
    await until(() => expect(page.alerts).toHaveLength(2))
    expect(page.alerts[1]).toMatch(/^保存失败: invalid args `config` for command `save_config`: invalid type: string "", expected u64$/)
  })

  it('switches start at logon, then saves; a refused switch saves nothing', async () => {
    const fake = new FakeBackend()
    const page = await openSettings(fake)
    await until(() => expect(page.wrapper.find('.toggle-btn').exists()).toBe(true))
    const toggle = () => page.wrapper.get('.toggle-btn')
    expect(toggle().text()).toBe('已关闭')

    await toggle().trigger('click')
    expect(toggle().text()).toBe('已开启')
    await until(() => expect(page.alerts).toEqual(['设置已保存']))
    const order = fake.calls.map((c) => c.cmd).filter((c) => ['enable_autostart', 'get_config', 'save_config'].includes(c))
    expect(order.slice(-3)).toEqual(['enable_autostart', 'get_config', 'save_config'])
    expect(fake.config.general.auto_start).toBe(true)

    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.override('disable_autostart', () => {
      throw 'reg failed'
    })
    await toggle().trigger('click')
    await until(() => expect(error).toHaveBeenCalledWith('reg failed'))
    expect(toggle().text()).toBe('已关闭')
    expect(fake.callsOf('save_config')).toHaveLength(1)
    expect(page.alerts).toHaveLength(1)
  })

  it('offers no settings rows or save buttons without a configuration', async () => {
    const fake = new FakeBackend()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.override('get_config', () => {
      throw 'config gone'
    })
    const page = await openSettings(fake)
    expect(page.wrapper.findAll('.settings-section h3').map((h) => h.text())).toEqual(['告警设置'])
    expect(page.wrapper.findAll('.setting-row')).toHaveLength(0)
    expect(page.wrapper.findAll('.btn-save').filter((b) => b.text().startsWith('保存设置') || b.text().startsWith('保存告警'))).toHaveLength(0)
  })
})
