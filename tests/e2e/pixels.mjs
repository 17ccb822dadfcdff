// Reading colours out of screenshots: what was really drawn, which computed styles cannot tell.
import { inflateSync } from 'node:zlib'

// Decodes an 8-bit RGB or RGBA PNG (what WebDriver and ImageMagick's PNG24 write) into
// {width, height, at(x, y) -> [r, g, b]}.
export function decodePng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG')
  let offset = 8
  let header = null
  const data = []
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset)
    const type = buffer.toString('latin1', offset + 4, offset + 8)
    const body = buffer.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] }
    } else if (type === 'IDAT') {
      data.push(body)
    } else if (type === 'IEND') {
      break
    }
    offset += 12 + length
  }
  if (!header || header.depth !== 8 || ![2, 6].includes(header.colour) || header.interlace !== 0) {
    throw new Error(`unsupported PNG: ${JSON.stringify(header)}`)
  }
  const { width, height } = header
  const channels = header.colour === 6 ? 4 : 3
  const stride = width * channels
  const raw = inflateSync(Buffer.concat(data))
  const out = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = out.subarray(y * stride, (y + 1) * stride)
    const above = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride)
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? row[i - channels] : 0
      const b = above[i]
      const c = i >= channels ? above[i - channels] : 0
      let value = line[i]
      if (filter === 1) value += a
      else if (filter === 2) value += b
      else if (filter === 3) value += (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const pa = Math.abs(p - a)
        const pb = Math.abs(p - b)
        const pc = Math.abs(p - c)
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      row[i] = value & 0xff
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = Math.floor(y) * stride + Math.floor(x) * channels
      return [out[i], out[i + 1], out[i + 2]]
    },
  }
}

export function hex(colour) {
  return '#' + colour.map((c) => c.toString(16).padStart(2, '0')).join('')
}

export function fromHex(text) {
  return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16))
}

// The largest difference of one channel.
export function distance(a, b) {
  return Math.max(...a.map((c, i) => Math.abs(c - b[i])))
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
function luminance([r, g, b]) {
  const linear = (c) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
}

export function contrast(a, b) {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (high + 0.05) / (low + 0.05)
}

// The pixels of a rectangle (in image pixels), rounded inwards.
export function region(image, { left, top, width, height }) {
  const pixels = []
  for (let y = Math.ceil(top); y < Math.floor(top + height); y += 1) {
    for (let x = Math.ceil(left); x < Math.floor(left + width); x += 1) pixels.push(image.at(x, y))
  }
  return pixels
}

// The most frequent colour of a set of pixels (a fill under text) and the one farthest from it
// (the text's own colour, where a glyph covers whole pixels).
export function fillAndInk(pixels) {
  const counts = new Map()
  for (const p of pixels) counts.set(p.join(), (counts.get(p.join()) ?? 0) + 1)
  const fill = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number)
  let ink = fill
  for (const p of pixels) if (distance(p, fill) > distance(ink, fill)) ink = p
  return { fill, ink }
}
