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
