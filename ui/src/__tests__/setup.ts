// jsdom has no canvas; a recording 2D context lets the live curve run its drawing passes.
export type CanvasCall = { op: string; args: unknown[]; fillStyle?: unknown; strokeStyle?: unknown }

export function recordingContext(calls: CanvasCall[] = []) {
  const state: Record<string, unknown> = {
    fillStyle: '#000',
    strokeStyle: '#000',
    lineWidth: 1,
    font: '10px sans-serif',
    textAlign: 'start',
    textBaseline: 'alphabetic',
  }
  const record =
    (op: string) =>
    (...args: unknown[]) => {
      calls.push({ op, args, fillStyle: state.fillStyle, strokeStyle: state.strokeStyle })
    }
  const ops = ['fillRect', 'beginPath', 'moveTo', 'lineTo', 'stroke', 'arc', 'fill', 'fillText', 'scale', 'setTransform']
  const ctx: Record<string, unknown> = { calls }
  for (const op of ops) ctx[op] = record(op)
  return new Proxy(ctx, {
    get: (target, key: string) => (key in target ? target[key] : state[key]),
    set: (_target, key: string, value) => {
      state[key] = value
      return true
    },
  }) as unknown as CanvasRenderingContext2D & { calls: CanvasCall[] }
}

const contexts = new WeakMap<HTMLCanvasElement, CanvasRenderingContext2D>()
HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
  let ctx = contexts.get(this)
  if (!ctx) {
    ctx = recordingContext()
    contexts.set(this, ctx)
  }
  return ctx
} as never

// jsdom lays nothing out: size observers and media queries are told of changes by the test
// (resized(), mediaChanged() in page.ts).
export const observers = new Set<{ callback: ResizeObserverCallback; targets: Set<Element> }>()
class FakeResizeObserver {
  private entry: { callback: ResizeObserverCallback; targets: Set<Element> }
  constructor(callback: ResizeObserverCallback) {
    this.entry = { callback, targets: new Set() }
    observers.add(this.entry)
  }
  observe(target: Element) {
    this.entry.targets.add(target)
  }
  unobserve(target: Element) {
    this.entry.targets.delete(target)
  }
  disconnect() {
    observers.delete(this.entry)
  }
}
globalThis.ResizeObserver = FakeResizeObserver as unknown as typeof ResizeObserver

export const mediaQueries = new Set<{ media: string; listeners: Set<() => void> }>()
window.matchMedia = (media: string) => {
  const query = { media, listeners: new Set<() => void>() }
  mediaQueries.add(query)
  return {
    media,
    matches: true,
    addEventListener: (_type: string, listener: () => void) => query.listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => {
      query.listeners.delete(listener)
      if (query.listeners.size === 0) mediaQueries.delete(query)
    },
  } as unknown as MediaQueryList
}
