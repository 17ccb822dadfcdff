// One drawing pass of the live latency curve, in CSS pixels.

export interface CurvePoint {
  target_id: string
  success: boolean
  latency_ms: number | null
  timestamp: number
  error?: null
}

export const HISTORY_LIMIT = 120

/** Appends a point, keeping at most the newest HISTORY_LIMIT. */
export function appendPoint(list: readonly CurvePoint[], point: CurvePoint): CurvePoint[] {
  const next = [...list, point]
  if (next.length > HISTORY_LIMIT) next.shift()
  return next
}

/** The latency at the top edge: the largest of the history, never below 100 ms. */
export function scaleTop(points: readonly CurvePoint[]): number {
  return points.reduce((top, p) => Math.max(top, p.latency_ms ?? 0), 100)
}

/** Draws grid, curve, failure dots and labels; answers the scale top it used. */
export function drawCurve(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  points: readonly CurvePoint[],
): number {
  ctx.fillStyle = '#0a1626'
  ctx.fillRect(0, 0, width, height)

  ctx.strokeStyle = '#1a3a5c'
  ctx.lineWidth = 0.5
  for (let i = 0; i <= 10; i++) {
    const y = (height * i) / 10
    ctx.beginPath()
    ctx.moveTo(0, y)
    ctx.lineTo(width, y)
    ctx.stroke()
  }
  for (let i = 0; i <= 10; i++) {
    const x = (width * i) / 10
    ctx.beginPath()
    ctx.moveTo(x, 0)
    ctx.lineTo(x, height)
    ctx.stroke()
  }

  const top = scaleTop(points)
  const n = points.length
  if (n >= 2) {
    const x = (k: number) => (k / (n - 1)) * width
    ctx.strokeStyle = '#22d3ee'
    ctx.lineWidth = 2
    ctx.beginPath()
    points.forEach((p, k) => {
      const y = height - ((p.latency_ms ?? 0) / top) * height
      if (k === 0) ctx.moveTo(x(k), y)
      else ctx.lineTo(x(k), y)
    })
    ctx.stroke()

    ctx.fillStyle = '#f56565'
    points.forEach((p, k) => {
      if (p.success) return
      ctx.beginPath()
      ctx.arc(x(k), height - 5, 3, 0, Math.PI * 2)
      ctx.fill()
    })
  }

  ctx.fillStyle = '#8ba3c4'
  ctx.font = '11px Microsoft YaHei'
  ctx.textAlign = 'left'
  ctx.textBaseline = 'alphabetic'
  ctx.fillText(`${top.toFixed(0)} ms`, 4, 14)
  ctx.fillText('0 ms', 4, height - 4)
  return top
}
