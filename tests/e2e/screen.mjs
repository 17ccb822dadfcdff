// Pictures of the program's window as its display shows it, read back from the X server: what
// the user sees. (WebDriver's screenshot is WebKit's own snapshot, taken after the page's next
// painted frame; a web view that paints without GL compositing sends none while its page stays
// still, so that snapshot would wait for ever.)
import { spawnSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DEADLINE, visibleWindows, waitFor } from './harness.mjs'
import { decodePng, distance } from './pixels.mjs'

// The PNG of one window's area of the screen, with whatever lies over it, as the user sees it
// (ImageMagick's `import` reading the root window, as PNG24: 8-bit RGB).
export function capture(display, id) {
  const taken = spawnSync('import', ['-window', id, '-screen', 'PNG24:-'], {
    env: { ...process.env, DISPLAY: display },
    timeout: DEADLINE.request,
    maxBuffer: 64 * 1024 * 1024,
  })
  if (taken.status !== 0) throw new Error(`import -window ${id}: ${taken.error ?? taken.stderr} (${taken.status ?? taken.signal})`)
  return taken.stdout
}

// The program's main window: the first top-level window of its process (`pid`, or the one the
// session's driver started).
function mainWindow(session) {
  const pid = session.pid ?? session.wd.programPid()
  return waitFor('the program window on the display', () => visibleWindows(session.display.display, session.tool).find((w) => w.pid === pid))
}

// A picture of the page as it is now, written as `name`.png under `artifacts` and decoded.
// The display shows a change of the page some frames later: a fence, a pixel in the page's
// corner that takes a new colour each time, tells when the picture has caught up.
let fences = 0
export async function screenshot(session, artifacts, name) {
  fences += 1
  const colour = [fences % 256, 255 - (fences % 256), 77]
  await session.wd.execute(
    `let fence = document.getElementById('e2e-fence');
     if (!fence) {
       fence = document.createElement('div');
       fence.id = 'e2e-fence';
       Object.assign(fence.style, { position: 'fixed', left: '0', top: '0', width: '1px', height: '1px', zIndex: '2147483647', pointerEvents: 'none' });
       document.body.append(fence);
     }
     fence.style.background = arguments[0];`,
    [`rgb(${colour.join(', ')})`],
  )
  const { id } = await mainWindow(session)
  const { png, image } = await waitFor('a picture of the page as it is now', () => {
    const taken = capture(session.display.display, id)
    const decoded = decodePng(taken)
    return distance(decoded.at(0, 0), colour) <= 1 ? { png: taken, image: decoded } : null
  })
  mkdirSync(artifacts, { recursive: true })
  writeFileSync(join(artifacts, `${name}.png`), png)
  return image
}
