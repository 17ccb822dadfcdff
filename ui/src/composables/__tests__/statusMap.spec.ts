import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStatusFeed, type Frames, type StatusFeed } from '@/composables/statusMap'
import type { ProbeEventPayload, TargetStatus } from '@/types'

// At most four applications a second.
const PACE_MS = 250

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

// Display frames that come only when the test runs them; the page hidden has none.
function manual() {
  let queue = new Map<number, () => void>()
  let next = 1
  const frames: Frames = {
    request: (callback) => {
      queue.set(next, callback)
      return next++
    },
    cancel: (handle) => {
      queue.delete(handle)
    },
  }
  return {
    frames,
    waiting: () => queue.size,
    step() {
      const due = queue
      queue = new Map()
      for (const callback of due.values()) callback()
    },
  }
}

function deliver(f: StatusFeed, [kind, payload]: Event) {
  if (kind === 'status') f.onStatus(payload)
  else f.onProbe(payload)
}

function feed(frames: Frames, events: Event[]) {
  const f = createStatusFeed(frames)
  for (const event of events) deliver(f, event)
  return f
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('status map fed at a display frame', () => {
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
    for (const event of events) deliver(f, event)
    vi.advanceTimersByTime(PACE_MS)
    // Nothing reaches the map before the frame; one frame applies it all.
    expect([...f.map.entries()]).toEqual(start)
    expect(m.waiting()).toBe(events.some(([kind]) => kind === 'status') || start.length > 0 ? 1 : 0)
    m.step()
    expect([...f.map.entries()]).toEqual(oneByOne(events, start))
  })

  it('asks for one frame per batch, however many events arrive', () => {
    const m = manual()
    const f = feed(m.frames, [])
    for (let i = 0; i < 200; i++) f.onStatus(status(`t${i % 7}`, { last_probe_ts: i })[1] as TargetStatus)
    expect(m.waiting()).toBe(1)
    m.step()
    expect(f.map.size).toBe(7)
    expect(f.map.get('t6')?.last_probe_ts).toBe(195)
    f.onProbe(probe('t0', 4, 300)[1] as ProbeEventPayload)
    vi.advanceTimersByTime(PACE_MS)
    expect(m.waiting()).toBe(1)
    m.step()
    expect(f.map.get('t0')?.last_latency_ms).toBe(4)
  })

  it.each([
    { name: 'a pending frame', wait: 0 },
    { name: 'a pending timer', wait: 100 },
  ])('drops $name when stopped', ({ wait }) => {
    const m = manual()
    const f = feed(m.frames, [status('a')])
    m.step()
    vi.advanceTimersByTime(wait === 0 ? PACE_MS : wait)
    f.onStatus(status('a', { fail_count: 1 })[1] as TargetStatus)
    f.stop()
    vi.advanceTimersByTime(10 * PACE_MS)
    m.step()
    expect(f.map.get('a')?.fail_count).toBe(0)
  })
})

describe('status map paced to one application per interval', () => {
  // Events of a probe loop over eight targets, some probes before their target's first status, and
  // a ninth target that first shows up late; `n` numbers them.
  function event(n: number): Event {
    const id = n >= 250 && n % 50 === 0 ? 't8' : `t${(n * 5) % 8}`
    if (n % 3 === 0) return status(id, { last_probe_ts: n, fail_count: n % 4, online: n % 4 !== 3 })
    return probe(id, n % 7 === 0 ? null : n / 10, n)
  }

  it('applies a stream of changes at most once per interval, each time as one by one, losing nothing', () => {
    const m = manual()
    const f = createStatusFeed(m.frames)
    const sent: Event[] = []
    const applied: number[] = []
    // A change every 4 ms and a display frame every 16 ms, for 3 s.
    for (let t = 1; t <= 3000; t++) {
      vi.advanceTimersByTime(1)
      if (t % 4 === 0) {
        const e = event(sent.length)
        sent.push(e)
        deliver(f, e)
      }
      if (t % 16 === 0 && m.waiting() > 0) {
        m.step()
        applied.push(t)
        expect([...f.map.entries()]).toEqual(oneByOne(sent))
      }
    }
    const gaps = applied.slice(1).map((t, i) => t - applied[i])
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(PACE_MS)
    // Each within a frame of the interval's end.
    expect(Math.max(...gaps)).toBeLessThanOrEqual(PACE_MS + 16)
    expect(applied.length).toBeGreaterThanOrEqual(Math.floor(3000 / (PACE_MS + 16)))
    // The last changes are applied after the stream ends.
    vi.advanceTimersByTime(PACE_MS)
    m.step()
    expect([...f.map.entries()]).toEqual(oneByOne(sent))
    expect(f.map.size).toBe(9)
  })

  it.each([
    { after: 0, frameAt: PACE_MS },
    { after: 100, frameAt: PACE_MS },
    { after: PACE_MS - 1, frameAt: PACE_MS },
    { after: PACE_MS, frameAt: PACE_MS },
    { after: 1000, frameAt: 1000 },
  ])('asks for the frame of a change $after ms after the last application at $frameAt ms', ({ after, frameAt }) => {
    const m = manual()
    const f = feed(m.frames, [status('a')])
    m.step()
    vi.advanceTimersByTime(after)
    f.onStatus(status('a', { fail_count: 1 })[1] as TargetStatus)
    if (frameAt > after) {
      vi.advanceTimersByTime(frameAt - after - 1)
      expect(m.waiting()).toBe(0)
      vi.advanceTimersByTime(1)
    }
    expect(m.waiting()).toBe(1)
    expect(f.map.get('a')?.fail_count).toBe(0)
    m.step()
    expect(f.map.get('a')?.fail_count).toBe(1)
  })

  it('keeps changes while there are no display frames and applies them all at the first one', () => {
    const m = manual()
    const f = feed(m.frames, [status('t0')])
    m.step()
    const sent: Event[] = [status('t0')]
    for (let n = 0; n < 2500; n++) {
      vi.advanceTimersByTime(4)
      sent.push(event(n))
      deliver(f, sent.at(-1)!)
    }
    expect(m.waiting()).toBe(1)
    expect([...f.map.entries()]).toEqual(oneByOne(sent.slice(0, 1)))
    m.step()
    expect([...f.map.entries()]).toEqual(oneByOne(sent))
  })
})
