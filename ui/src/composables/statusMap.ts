// The frame's status map, fed by the back end's status and probe events. Pending changes are
// applied together at a display frame, at most once per PACE_MS: a change that arrives sooner
// after the last application waits on a timer for the rest of that time, then for the next
// frame. The table and the choice list re-render once per application however many events
// arrived, and every entry ends as if each event had been applied on its own, in order.
import { reactive, toRaw } from 'vue'
import type { ProbeEventPayload, StatusMap, TargetStatus } from '@/types'

/** The shortest time between two applications of pending changes. */
export const PACE_MS = 250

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
  /** Applies what is pending now, as the display frame does. */
  flush(): void
  /** Whether pending changes wait on the timer for the rest of the interval (then for a frame). */
  pacing(): boolean
  /** Drops the pending timer and frame request. */
  stop(): void
}

export function createStatusFeed(frames: Frames = displayFrames): StatusFeed {
  const map: StatusMap = reactive(new Map<string, TargetStatus>())
  const raw = toRaw(map)
  // Insertion order is the order of each id's first change since the last application; ids
  // already in the map keep their place when set, new ones follow in that order, as they would
  // one by one.
  const pending = new Map<string, TargetStatus>()
  let frame: number | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  // The first change after the page loads goes at the next frame.
  let flushed = -Infinity

  const latest = (id: string) => pending.get(id) ?? raw.get(id)

  function atFrame() {
    frame = frames.request(() => {
      frame = null
      flush()
    })
  }

  function schedule() {
    if (frame !== null || timer !== null) return
    const wait = flushed + PACE_MS - performance.now()
    if (wait <= 0) {
      atFrame()
      return
    }
    timer = setTimeout(() => {
      timer = null
      atFrame()
    }, wait)
  }

  function stage(id: string, entry: TargetStatus) {
    pending.set(id, entry)
    schedule()
  }

  function stop() {
    if (timer !== null) clearTimeout(timer)
    if (frame !== null) frames.cancel(frame)
    timer = null
    frame = null
  }

  function flush() {
    stop()
    flushed = performance.now()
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
    pacing: () => timer !== null,
    stop,
  }
}
