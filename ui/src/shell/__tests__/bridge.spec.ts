// The page-side interface over the DOM-event bridge, against a stand-in for the shell's
// bridge script that speaks the documented envelope.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { Channel, downloadAndInstall, installTransport, invoke, listen } from '@/shell'
import { defaultConfig, FakeBackend } from '@/shell/fake/backend'
import { fakeBridge } from '@/shell/fake/bridge'
import { bridgePresent, nativeTransport, NO_BRIDGE } from '@/shell/transport'

interface Envelope {
  cmd: string
  callback: number
  error: number
  payload: Record<string, unknown>
}

/** Plays the shell: takes every request, lets `answer` decide, replies with JSON text. */
function fakeShell(bus: EventTarget, answer: (request: Envelope, reply: (id: number, payload: unknown) => void) => void) {
  const requests: Envelope[] = []
  const reply = (id: number, payload: unknown) =>
    bus.dispatchEvent(new CustomEvent('tavrune-ipc-reply', { detail: JSON.stringify({ id, payload }) }))
  bus.addEventListener('tavrune-ipc', (event) => {
    event.preventDefault()
    const detail = (event as CustomEvent).detail
    if (detail === null) return
    expect(typeof detail).toBe('string')
    const request = JSON.parse(detail) as Envelope
    requests.push(request)
    answer(request, reply)
  })
  return { requests, reply }
}

afterEach(() => vi.restoreAllMocks())

describe('native bridge transport', () => {
  it('resolves with the JSON value and rejects with the error text, once per request', async () => {
    const bus = new EventTarget()
    const shell = fakeShell(bus, (request, reply) => {
      if (request.cmd === 'get_events') reply(request.callback, [{ id: 1 }])
      else reply(request.error, `Command ${request.cmd} not found`)
    })
    expect(bridgePresent(bus)).toBe(true)
    installTransport(nativeTransport(bus))

    await expect(invoke('get_events', { targetId: null, limit: 200 })).resolves.toEqual([{ id: 1 }])
    await expect(invoke('no_such')).rejects.toBe('Command no_such not found')

    const [first, second] = shell.requests
    expect(first).toEqual({ cmd: 'get_events', callback: first.callback, error: first.error, payload: { targetId: null, limit: 200 } })
    expect(first.callback).not.toBe(first.error)
    expect(second.payload).toEqual({})
    // A late second reply to a finished request reaches nothing.
    expect(() => shell.reply(first.callback, 'late')).not.toThrow()
  })

  it('rejects at once when no bridge takes the request', async () => {
    const bus = new EventTarget()
    expect(bridgePresent(bus)).toBe(false)
    installTransport(nativeTransport(bus))
    await expect(invoke('get_config')).rejects.toBe(NO_BRIDGE)
  })

  it('subscribes with target Any, hands handlers {payload}, and unsubscribes by event id', async () => {
    const bus = new EventTarget()
    const shell = fakeShell(bus, (request, reply) => {
      if (request.cmd === 'plugin:event|listen') reply(request.callback, 42)
      else reply(request.callback, null)
    })
    installTransport(nativeTransport(bus))

    const seen: unknown[] = []
    const end = await listen<{ n: number }>('tavrune-probe', (event) => seen.push(event.payload))
    const [subscribe] = shell.requests
    expect(subscribe.payload).toEqual({
      event: 'tavrune-probe',
      target: { kind: 'Any' },
      handler: expect.any(Number),
    })
    const handler = subscribe.payload.handler as number
    shell.reply(handler, { event: 'tavrune-probe', id: 42, payload: { n: 1 } })
    expect(seen).toEqual([{ n: 1 }])

    end()
    shell.reply(handler, { event: 'tavrune-probe', id: 42, payload: { n: 2 } })
    expect(seen).toEqual([{ n: 1 }])
    expect(shell.requests[1]).toMatchObject({ cmd: 'plugin:event|unlisten', payload: { event: 'tavrune-probe', eventId: 42 } })
  })

  it('carries download progress over a channel that ends with the request', async () => {
    const bus = new EventTarget()
    const shell = fakeShell(bus, (request, reply) => {
      const channel = request.payload.onEvent as number
      reply(channel, { event: 'Started', data: { contentLength: 10 } })
      reply(channel, { event: 'Progress', data: { chunkLength: 10 } })
      reply(channel, { event: 'Finished' })
      reply(request.callback, null)
    })
    installTransport(nativeTransport(bus))

    const messages: unknown[] = []
    await downloadAndInstall({ id: 7, version: '1.3.0' }, (m) => messages.push(m))
    expect(shell.requests[0]).toMatchObject({ cmd: 'plugin:updater|download_and_install', payload: { update: 7 } })
    expect(messages).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 10 } },
      { event: 'Finished' },
    ])
    shell.reply(shell.requests[0].payload.onEvent as number, { event: 'Finished' })
    expect(messages).toHaveLength(3)
  })

  it('ignores replies that are not the documented JSON text', () => {
    const bus = new EventTarget()
    installTransport(nativeTransport(bus))
    const got: unknown[] = []
    const channel = new Channel((m) => got.push(m))
    for (const detail of ['not json', JSON.stringify({ payload: 1 }), JSON.stringify(null), { id: channel.id, payload: 1 }]) {
      bus.dispatchEvent(new CustomEvent('tavrune-ipc-reply', { detail }))
    }
    bus.dispatchEvent(new CustomEvent('tavrune-ipc-reply', { detail: JSON.stringify({ id: channel.id, payload: 'ok' }) }))
    expect(got).toEqual(['ok'])
    channel.close()
  })

  it('runs on the stand-in playing the bridge as the shell does', async () => {
    const bus = new EventTarget()
    const fake = new FakeBackend()
    fakeBridge(fake, bus)
    expect(bridgePresent(bus)).toBe(true)
    installTransport(nativeTransport(bus))

    await expect(invoke('get_config')).resolves.toEqual(defaultConfig())
    await expect(invoke('no_such')).rejects.toBe('Command no_such not found')
    const seen: unknown[] = []
    const end = await listen<{ n: number }>('tavrune-probe', (event) => seen.push(event.payload))
    fake.emit('tavrune-probe', { n: 1 })
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }]), { timeout: 5000 })
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_config', 'no_such', 'plugin:event|listen'])
    end()
  })
})
