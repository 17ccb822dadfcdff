// Texts the views show for times, durations and ids.

const two = (n: number) => String(n).padStart(2, '0')

/** Local time of day, 24-hour clock: "09:05:03". */
export function timeOfDay(ts: number): string {
  const d = new Date(ts)
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

/** Local date and time: "2024/3/5 09:05:03" (no leading zeros in month and day). */
export function dateTime(ts: number): string {
  const d = new Date(ts)
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${timeOfDay(ts)}`
}

/** Whole seconds as 59秒, 1分0秒 or 1时1分. */
export function duration(secs: number | null | undefined): string {
  if (secs === null || secs === undefined) return '-'
  if (secs < 60) return `${secs}秒`
  if (secs < 3600) return `${Math.floor(secs / 60)}分${secs % 60}秒`
  return `${Math.floor(secs / 3600)}时${Math.floor((secs % 3600) / 60)}分`
}

/** The first eight characters of an id, always followed by "...". */
export function shortId(id: string): string {
  return Array.from(id).slice(0, 8).join('') + '...'
}
