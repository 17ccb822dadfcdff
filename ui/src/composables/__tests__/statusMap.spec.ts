import { describe, expect, it } from 'vitest'
import { createStatusFeed, type Frames } from '@/composables/statusMap'
import type { ProbeEventPayload, TargetStatus } from '@/types'

type Event = ['status', TargetStatus] | ['probe', ProbeEventPayload]

function status(target_id: string, fields: Partial<TargetStatus> = {}): Event {
  return [
    'status',
    {
      target_id,
      address: `${target_id}.test`,
      probe_type: 'tcp',
      online: true,
      last_latency_ms: 1,
      fail_count: 0,
      last_probe_ts: 1,
      last_error: null,
      ...fields,
    },
  ]
}

function probe(target_id: string, latency_ms: number | null, timestamp: number): Event {
  return ['probe', { latency_ms, success: latency_ms !== null, target_id, timestamp }]
}

// The rules applied one event at a time, as the frame would without batching.
function oneByOne(events: Event[], start: [string, TargetStatus][] = []) {
  const map = new Map(start)
  for (const [kind, payload] of events) {
    if (kind === 'status') map.set(payload.target_id, payload)
    else {
      const entry = map.get(payload.target_id)
      if (entry) map.set(payload.target_id, { ...entry, last_latency_ms: payload.latency_ms, last_probe_ts: payload.timestamp })
    }
  }
  return [...map.entries()]
}

function manual() {
  const queue: (() => void)[] = []
  const frames: Frames = {
    request: (callback) => queue.push(callback),
    cancel: (handle) => {
      queue[handle - 1] = () => {}
    },
  }
  return {
    frames,
    queue,
    step() {
      for (const callback of queue.splice(0)) callback()
    },
  }
}

function feed(frames: Frames, events: Event[]) {
  const f = createStatusFeed(frames)
  for (const [kind, payload] of events) {
    if (kind === 'status') f.onStatus(payload)
    else f.onProbe(payload)
  }
  return f
}

describe('status map fed once per display frame', () => {
  const cases: { name: string; before?: Event[]; events: Event[] }[] = [
    { name: 'a probe before any status creates nothing', events: [probe('a', 5, 10)] },
    { name: 'a probe after the status of the same frame updates it', events: [status('a'), probe('a', 7.5, 20)] },
    { name: 'a probe before the status of the same frame is dropped', events: [probe('a', 7.5, 20), status('a')] },
    { name: 'a null latency is kept', events: [status('a'), probe('a', null, 30)] },
    { name: 'the latest status wins', events: [status('a', { fail_count: 1 }), status('a', { fail_count: 2, online: false })] },
    {
      name: 'a status after a probe replaces the probe’s update',
      events: [status('a'), probe('a', 9, 40), status('a', { last_latency_ms: 3, last_probe_ts: 41 })],
    },
    { name: 'new targets keep the order of their first status', events: [status('b'), probe('b', 1, 2), status('a'), status('b')] },
    {
      name: 'targets already in the map keep their place',
      before: [status('a'), status('b')],
      events: [status('c'), status('b', { fail_count: 4 }), probe('a', 2, 50), status('d')],
    },
    {
      name: 'a probe for a known target over a later frame',
      before: [status('a', { last_error: 'refused' })],
      events: [probe('a', 12, 60), probe('a', 13, 61)],
    },
    {
      name: 'a burst of a whole probe cycle',
      events: Array.from({ length: 50 }, (_, i) => [probe(`t${i}`, i, 100 + i), status(`t${i}`, { last_latency_ms: i, last_probe_ts: 100 + i })]).flat(),
    },
  ]

  it.each(cases)('$name', ({ before = [], events }) => {
    const m = manual()
    const f = feed(m.frames, before)
    m.step()
    const start = [...f.map.entries()]
    for (const [kind, payload] of events) {
      if (kind === 'status') f.onStatus(payload)
      else f.onProbe(payload)
    }
    // Nothing reaches the map before the frame; one frame applies it all.
    expect([...f.map.entries()]).toEqual(start)
    expect(m.queue.length).toBe(events.some(([kind]) => kind === 'status') || start.length > 0 ? 1 : 0)
    m.step()
    expect([...f.map.entries()]).toEqual(oneByOne(events, start))
  })

  it('asks for one frame per batch, however many events arrive', () => {
    const m = manual()
    const f = feed(m.frames, [])
    for (let i = 0; i < 200; i++) f.onStatus(status(`t${i % 7}`, { last_probe_ts: i })[1] as TargetStatus)
    expect(m.queue.length).toBe(1)
    m.step()
    expect(f.map.size).toBe(7)
    expect(f.map.get('t6')?.last_probe_ts).toBe(195)
    f.onProbe(probe('t0', 4, 300)[1] as ProbeEventPayload)
    expect(m.queue.length).toBe(1)
    m.step()
    expect(f.map.get('t0')?.last_latency_ms).toBe(4)
  })

  it('drops its pending frame when stopped', () => {
    const m = manual()
    const f = feed(m.frames, [status('a')])
    f.stop()
    m.step()
    expect(f.map.size).toBe(0)
  })
})
