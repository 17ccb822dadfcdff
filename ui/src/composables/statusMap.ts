// The frame's status map, fed by the back end's status and probe events. The changes of one
// display frame are applied together at that frame: the table and the choice list re-render once
// per frame however many events arrived, and every entry ends as if each event had been applied
// on its own, in order.
import { reactive, toRaw } from 'vue'
import type { ProbeEventPayload, StatusMap, TargetStatus } from '@/types'

export interface Frames {
  request(callback: () => void): number
  cancel(handle: number): void
}

const displayFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
}

export interface StatusFeed {
  /** The reactive map the views read. */
  map: StatusMap
  /** "tavrune-target-status": the entry becomes the payload as received. */
  onStatus(payload: TargetStatus): void
  /** "tavrune-probe": latency and time of an entry that exists; no entry is created. */
  onProbe(payload: ProbeEventPayload): void
  /** Applies what is pending now; the frame callback. */
  flush(): void
  /** Drops the pending frame request. */
  stop(): void
}

export function createStatusFeed(frames: Frames = displayFrames): StatusFeed {
  const map: StatusMap = reactive(new Map<string, TargetStatus>())
  const raw = toRaw(map)
  // Insertion order is the order of each id's first change in the frame; ids already in the map
  // keep their place when set, new ones follow in that order, as they would one by one.
  const pending = new Map<string, TargetStatus>()
  let frame: number | null = null

  const latest = (id: string) => pending.get(id) ?? raw.get(id)

  function stage(id: string, entry: TargetStatus) {
    pending.set(id, entry)
    if (frame === null) frame = frames.request(flush)
  }

  function flush() {
    frame = null
    for (const [id, entry] of pending) map.set(id, entry)
    pending.clear()
  }

  return {
    map,
    onStatus(payload) {
      stage(payload.target_id, payload)
    },
    onProbe(payload) {
      const entry = latest(payload.target_id)
      if (!entry) return
      stage(payload.target_id, { ...entry, last_latency_ms: payload.latency_ms, last_probe_ts: payload.timestamp })
    },
    flush,
    stop() {
      if (frame !== null) frames.cancel(frame)
      frame = null
    },
  }
}
