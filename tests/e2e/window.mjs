// The real program in its window, driven through WebKitWebDriver as a user would drive it.
// Usage: node window.mjs --case NAME --binary PATH --tool PATH --watcher PATH --sni-watcher PATH
//        --sni-host PATH --artifacts DIR
// Each case runs on its own session bus (the caller wraps it in dbus-run-session) and its own
// display.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { createServer as createHttpServer } from 'node:http'
import { createServer } from 'node:net'
import { join } from 'node:path'
import {
  assert,
  assertEqual,
  DEADLINE,
  lineProcess,
  parseArgs,
  readJson,
  readText,
  Report,
  runCase,
  sandbox,
  startDisplay,
  TITLE,
  visibleWindows,
  waitFor,
  watchdog,
} from './harness.mjs'
import { heard, invoke, invokeRawText, listen } from './page_calls.mjs'
import { contrast, decodePng, distance, fillAndInk, fromHex, hex, region } from './pixels.mjs'
import { capture, screenshot } from './screen.mjs'
import { KEY, WebDriver } from './webdriver.mjs'

const args = parseArgs(process.argv.slice(2))
const report = new Report()

const guard = watchdog()

// A wait that spans probes of a target at `intervalSecs`: the probes' own time, and a step for
// the page to show their outcome.
const probing = (probes, intervalSecs = 1) => probes * intervalSecs * 1000 + DEADLINE.step

async function openProgram(prepare = () => {}, extraEnv = {}) {
  const box = sandbox(args.binary)
  prepare(box)
  const display = await startDisplay()
  const env = { ...process.env, ...box.env, DISPLAY: display.display, NO_COLOR: '1', NO_AT_BRIDGE: '1', ...extraEnv }
  delete env.WAYLAND_DISPLAY
  const wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env })
  await waitFor('the page frame', async () => wd.execute("return document.querySelector('.monitor-btn') !== null"), DEADLINE.start)
  return { box, display, wd, env, tool: args.tool }
}

async function closeProgram({ box, display, wd }) {
  await wd.stop()
  display.stop()
  await box.remove()
}

function windows(display) {
  return visibleWindows(display.display, args.tool)
}

function xdotool(display, ...words) {
  const out = spawnSync('xdotool', words, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: DEADLINE.request })
  if (out.status !== 0) throw new Error(`xdotool ${words.join(' ')}: ${out.stderr}`)
  return out.stdout
}

// Answers the message box over the window with a key, as a user at the keyboard would.
async function answerBox(display, key) {
  const box = await waitFor('a message box', () => windows(display).filter((w) => w.title === TITLE)[1])
  xdotool(display, 'windowfocus', '--sync', box.id)
  xdotool(display, 'key', '--clearmodifiers', key)
  await waitFor('the message box to close', () => windows(display).filter((w) => w.title === TITLE).length === 1)
}

// A loopback TCP peer that can go away and come back on the same port.
async function tcpPeer() {
  const sockets = new Set()
  let server = null
  const open = (port) =>
    new Promise((resolve, reject) => {
      server = createServer((socket) => {
        sockets.add(socket)
        socket.on('close', () => sockets.delete(socket))
        socket.on('error', () => {})
      })
      server.on('error', reject)
      server.listen(port, '127.0.0.1', () => resolve(server.address().port))
    })
  const port = await open(0)
  return {
    port,
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy()
        server.close(() => resolve())
      }),
    reopen: () => open(port),
  }
}

const nav = async (wd, label) => wd.click(await wd.byText('.nav-item', label))

// The page's palette, as the views' looks give it.
const TEXT = '#e0e0e0'
const FIELD = '#0a1626'
const PANEL = '#0e2036'
const BORDER = '#1a3a5c'
const HINT = '#5a7090'
const ARROW = '#8ba3c4'
const rgb = (text) => `rgb(${fromHex(text).join(', ')})`

// A picture of the window as it is now, written under `name` and decoded.
const screenshotNow = (session, name) => screenshot(session, args.artifacts, name)

// The navigation entries ease their colours over 0.15 s: waits until they have settled.
function settle(wd) {
  return waitFor('the navigation colours to settle', () =>
    wd.execute(
      `return [...document.querySelectorAll('.nav-item')].every((item) =>
         getComputedStyle(item).color === (item.classList.contains('active') ? 'rgb(34, 211, 238)' : 'rgb(139, 163, 196)'))`,
    ),
  )
}

// The boxes of the elements of `selector` in the viewport, in CSS pixels (one image pixel each).
function rects(wd, selector) {
  return wd.execute(
    `return [...document.querySelectorAll(arguments[0])].map((e) => {
       const r = e.getBoundingClientRect();
       return { type: e.type, left: r.left, top: r.top, width: r.width, height: r.height, shown: r.top >= 0 && r.bottom <= innerHeight };
     })`,
    [selector],
  )
}

// The inside of a field between its left and right spacing, clear of the border.
const textArea = (box, left, right) => ({ left: box.left + left, top: box.top + 2, width: box.width - left - right, height: box.height - 4 })

// A choice or field as its look says, and as the web view really drew it: the fill, the text in
// the body text colour and the arrow.
async function expectField(wd, image, selector, { fill, padding, width }) {
  const style = await wd.execute(
    `const s = getComputedStyle(document.querySelector(arguments[0]));
     return { color: s.color, fill: s.backgroundColor, border: [s.borderTopWidth, s.borderTopStyle, s.borderTopColor],
              radius: s.borderTopLeftRadius, padding: [s.paddingTop, s.paddingBottom, s.paddingLeft], size: s.fontSize, width: s.width }`,
    [selector],
  )
  assertEqual(
    [style.color, style.fill, style.border, style.radius, style.padding, style.size],
    [rgb(TEXT), rgb(fill), ['1px', 'solid', rgb(BORDER)], '4px', [padding[0], padding[0], padding[1]], '13px'],
    `${selector} computed look`,
  )
  if (width) assertEqual(style.width, width, `${selector} width`)
  const [box] = await rects(wd, selector)
  const strip = region(image, { left: box.left + 2, top: box.top + 5, width: 4, height: box.height - 10 })
  const off = strip.find((p) => distance(p, fromHex(fill)) > 2)
  assert(!off, `${selector} drawn with ${off && hex(off)} inside its border, expected its fill ${fill}`)
  const text = fillAndInk(region(image, textArea(box, Number.parseFloat(padding[1]), 28)))
  assert(distance(text.ink, fromHex(TEXT)) <= 8, `${selector} text drawn in ${hex(text.ink)}, expected about ${TEXT}`)
  const arrow = fillAndInk(region(image, { left: box.left + box.width - 22, top: box.top + 2, width: 14, height: box.height - 4 }))
  assert(distance(arrow.ink, fromHex(ARROW)) <= 8, `${selector} arrow drawn in ${hex(arrow.ink)}, expected about ${ARROW}`)
}

// A number field's step arrows drawn dark, not as the toolkit's white buttons.
function expectDarkSpin(image, box) {
  const pixels = region(image, { left: box.left + box.width - 24, top: box.top + 3, width: 20, height: box.height - 6 })
  const mean = pixels.reduce((sum, [r, g, b]) => sum + (r + g + b) / 3, 0) / pixels.length
  assert(mean < 100, `spin buttons of the number field at ${box.left},${box.top} drawn bright (mean ${mean.toFixed(0)})`)
}

// An empty text field's placeholder drawn in the dim hint colour.
async function expectHint(wd, image, selector, fill = FIELD) {
  const state = await wd.execute('const f = document.querySelector(arguments[0]); return [f.value, f.placeholder]', [selector])
  assert(state[0] === '' && state[1] !== '', `${selector} shows no placeholder: ${JSON.stringify(state)}`)
  const [box] = await rects(wd, selector)
  const drawn = fillAndInk(region(image, textArea(box, 8, 8)))
  assert(distance(drawn.fill, fromHex(fill)) <= 2, `${selector} fill ${hex(drawn.fill)}`)
  assert(distance(drawn.ink, fromHex(HINT)) <= 8, `${selector} placeholder drawn in ${hex(drawn.ink)}, expected about ${HINT}`)
}

function popups(display) {
  const out = spawnSync(args.tool, ['popups'], { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: DEADLINE.request })
  if (out.status !== 0) throw new Error(`${args.tool} popups: ${out.error ?? out.stderr}`)
  return out.stdout
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const [id, left, top, width, height] = line.split('\t')
      return { id, left: Number(left), top: Number(top), width: Number(width), height: Number(height) }
    })
}

const popupIds = (display) => popups(display).map((p) => p.id)

// Opens the choice of `selector` with a real click, as a user does: the web view shows its list
// as a pop-up window of the toolkit, which only a screenshot of the whole screen shows. Waits
// until the list is drawn with readable text (contrast of at least 4.5 to its background) and
// gives the pop-up's id.
async function openList({ wd, display }, selector, shot) {
  const before = popupIds(display)
  const [box] = await rects(wd, selector)
  const [x, y] = await wd.execute('return [screenX, screenY]')
  const at = [x + box.left + box.width / 2, y + box.top + box.height / 2].map((v) => String(Math.round(v)))
  xdotool(display, 'mousemove', ...at, 'click', '1')
  const popup = await waitFor('the open list', () => popups(display).find((p) => !before.includes(p.id)))
  mkdirSync(args.artifacts, { recursive: true })
  const path = join(args.artifacts, `${shot}.png`)
  let seen = null
  try {
    await waitFor('the list drawn readable', () => {
      const taken = capture(display.display, 'root')
      writeFileSync(path, taken)
      seen = fillAndInk(region(decodePng(taken), popup))
      return contrast(seen.fill, seen.ink) >= 4.5
    })
  } catch (error) {
    throw new Error(`${error.message}; last seen text ${seen && hex(seen.ink)} on ${seen && hex(seen.fill)}`)
  }
  return popup.id
}

// Debian's notification area in processes of their own: a watcher (status-notifier-watcher) that
// tells nobody when a host dies, and a host (gtk-sni-tray-standalone) that shows the icons on the
// display. `tray` gives the tray case's view of the program: the item's bus name, the window's
// state and the acts on it.
async function standaloneTray(tray) {
  const { item, display, state, closeWindow, closeMinimizes, shownMinimized, activate, gdbus } = tray
  const started = []
  const start = (command, words = [], env = process.env) => {
    const proc = lineProcess(command, words, env)
    started.push(proc)
    return proc
  }
  // Ends a process by its pid, as a crash would.
  const kill = async (proc) => {
    proc.child.kill('SIGKILL')
    await proc.exited
  }
  const watcherProperty = (name) =>
    gdbus('--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', name)
  const listed = () => watcherProperty('RegisteredStatusNotifierItems').includes(`'${item}'`)
  const hostRegistered = () => watcherProperty('IsStatusNotifierHostRegistered').includes('true')
  // Every registration the program sends, as the bus sees it.
  const monitor = start('dbus-monitor', ['--session', `type='method_call',sender='${item}',member='RegisterStatusNotifierItem'`])
  const registrations = () => monitor.lines.filter((line) => line.includes('member=RegisterStatusNotifierItem')).length
  await waitFor('dbus-monitor to watch', () => monitor.lines.length > 0)
  // A host started, once the program has registered the icon again for it: it has then heard of
  // the host.
  const startHost = async () => {
    const before = registrations()
    const host = start(args['sni-host'], [], { ...process.env, DISPLAY: display.display })
    await waitFor('the host registered with the watcher', hostRegistered)
    await waitFor('the program to register the icon for the new host', () => registrations() > before)
    await waitFor('the icon listed by the watcher', listed)
    return host
  }
  const timed = async (what, act) => {
    const begun = Date.now()
    await act()
    console.log(`# ${what}: ${Date.now() - begun} ms`)
  }
  const hides = async () => {
    closeWindow()
    await waitFor('the window hidden', () => state() === 'hidden')
  }
  let watcher = null
  let host = null
  try {
    await report.check("Debian's watcher lists the icon, and with its host a close hides the window", async () => {
      watcher = start(args['sni-watcher'])
      await timed('the icon listed by a new watcher', () => waitFor('the icon listed by the watcher', listed))
      host = await startHost()
      await hides()
      activate()
      await waitFor('the window shown', () => state() === 'visible')
      await tray.screenshot('tray-standalone-hosted')
    })
    await report.check('the host killed while the window is hidden: the window comes back minimized', async () => {
      await hides()
      await timed('killed host to window shown minimized', async () => {
        await kill(host)
        await shownMinimized()
      })
      await tray.screenshot('tray-standalone-host-killed')
    })
    await report.check('a close right after the host was killed minimizes the window', async () => {
      host = await startHost()
      activate()
      await waitFor('the window shown', () => state() === 'visible')
      await kill(host)
      await closeMinimizes()
    })
    await report.check('the host restarted: the icon registers again, and a close hides the window again', async () => {
      // Until then, with the host gone, a close still minimizes.
      await closeMinimizes()
      await timed('host started to icon registered again', async () => {
        host = await startHost()
      })
      // The host's bar on the display, black but for the icons it shows.
      await waitFor('the icon drawn in the host bar', () => {
        const bar = windows(display).find((w) => w.pid === host.child.pid)
        if (!bar) return false
        const picture = capture(display.display, bar.id)
        const image = decodePng(picture)
        let lit = 0
        for (let y = 0; y < image.height; y += 1) {
          for (let x = 0; x < image.width; x += 1) if (distance(image.at(x, y), [0, 0, 0]) > 30) lit += 1
        }
        if (lit < 100) return false
        mkdirSync(args.artifacts, { recursive: true })
        writeFileSync(join(args.artifacts, 'tray-standalone-host-bar.png'), picture)
        return true
      })
      await hides()
      activate()
      await waitFor('the window shown', () => state() === 'visible')
    })
    await report.check('the watcher restarted: the icon registers with each new watcher', async () => {
      await hides()
      await kill(watcher)
      await shownMinimized()
      // A new watcher owns its name a moment before it serves its object, and a registration in
      // between is refused: that happens at some restarts, not all.
      const refusals = start('dbus-monitor', ['--session', `type='error',destination='${item}'`])
      await waitFor('dbus-monitor to watch', () => refusals.lines.length > 0)
      const times = []
      for (let round = 1; round <= 8; round += 1) {
        if (round > 1) await kill(watcher)
        const begun = Date.now()
        watcher = start(args['sni-watcher'])
        await waitFor(`the icon listed by new watcher ${round}`, listed)
        times.push(Date.now() - begun)
      }
      const unknown = refusals.lines.filter((line) => line.includes('error_name=org.freedesktop.DBus.Error.UnknownObject')).length
      console.log(`# watcher started to icon listed, 8 restarts: ${times.join(', ')} ms; UnknownObject refusals: ${unknown}`)
      // The host that was there registered with the watcher that died.
      await closeMinimizes()
      await kill(host)
      host = await startHost()
      await hides()
      activate()
      await waitFor('the window shown', () => state() === 'visible')
    })
  } finally {
    for (const proc of started.reverse()) {
      if (proc.child.exitCode === null && proc.child.signalCode === null) await kill(proc)
    }
  }
}

const cases = {
  // The page, its policy, its commands and the four views.
  async page() {
    const session = await openProgram()
    const { wd } = session
    await report.check('the page comes from the custom scheme with its policy header', async () => {
      const answer = await wd.executeAsync(
        `const done = arguments[0];
         fetch('/index.html').then((r) => done({
           url: location.href, type: r.headers.get('content-type'),
           policy: r.headers.get('content-security-policy') }), (e) => done({ error: String(e) }))`,
      )
      assert(answer.url.endsWith('/'), `unexpected address ${answer.url}`)
      assertEqual(answer.type, 'text/html', 'content type')
      assert(/^default-src 'self'; .*script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'/.test(answer.policy ?? ''), `policy header: ${answer.policy}`)
    })
    await report.check('the module script and the style sheet run under the policy', async () => {
      const state = await wd.execute(
        `return { logo: document.querySelector('.logo-text')?.textContent,
                  sidebar: getComputedStyle(document.querySelector('.sidebar')).width }`,
      )
      assertEqual(state, { logo: 'Tavrune', sidebar: '180px' }, 'mounted page')
    })
    await report.check('the window is 1000 x 680, centred, and no smaller than 800 x 500', async () => {
      const rect = await wd.request('GET', wd.path('/window/rect'))
      assertEqual([rect.width, rect.height], [1000, 680], 'size')
      assertEqual([rect.x, rect.y], [140, 60], 'position on a 1280 x 800 screen')
      const inner = await wd.execute('return [innerWidth, innerHeight]')
      assertEqual(inner, [1000, 680], 'inner size')
      await wd.request('POST', wd.path('/window/rect'), { width: 500, height: 300 })
      const small = await wd.execute('return [innerWidth, innerHeight]')
      assert(small[0] >= 800 && small[1] >= 500, `shrunk to ${small}`)
      await wd.request('POST', wd.path('/window/rect'), { width: 1000, height: 680 })
    })
    await report.check('commands answer as the command interface says', async () => {
      const table = [
        ['is_monitoring', {}, { ok: true, value: false }],
        ['plugin:app|version', {}, { ok: true, value: '1.2.0' }],
        ['no_such_command', {}, { ok: false, value: 'Command no_such_command not found' }],
        ['Is_Monitoring', {}, { ok: false, value: 'Command Is_Monitoring not found' }],
        ['plugin:window|start_dragging', {}, { ok: false, value: 'Command plugin:window|start_dragging not allowed by ACL' }],
        ['plugin:nothing|here', {}, { ok: false, value: 'Command plugin:nothing|here not allowed by ACL' }],
        // An update id that no check answered: refused before any network traffic.
        ['plugin:updater|download_and_install', { update: 9, onEvent: 8 }, { ok: false, value: 'there is no update with the id 9 (it was already used, or the page has been reloaded since the check)' }],
        ['get_probe_results', {}, { ok: false, value: 'invalid args `targetId` for command `get_probe_results`: command get_probe_results missing required key targetId' }],
        ['plugin:event|listen', { event: 'bad name!', target: { kind: 'Any' }, handler: 7 }, { ok: false, value: 'invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.' }],
      ]
      for (const [cmd, payload, expected] of table) assertEqual(await invoke(wd, cmd, payload), expected, cmd)
    })
    await report.check('a request whose text holds raw lone surrogates is answered, each read as U+FFFD', async () => {
      const R = '\uFFFD'
      const table = [
        [['no_such', 0xd800], `no_such${R}`],
        [['no_such', 0xdfff, 'x'], `no_such${R}x`],
        [['no_such', 0xd800, 0xd800], `no_such${R}${R}`],
        [['no_such', 0xdc00, 0xd800], `no_such${R}${R}`],
        [['no_such', 0xd83d, 0xde00], 'no_such\u{1F600}'],
      ]
      let id = 7000001
      for (const [cmd, read] of table) {
        const parts = ['{"cmd":"', ...cmd, `","callback":${id},"error":${id + 1},"payload":{}}`]
        assertEqual(await invokeRawText(wd, parts, id, id + 1), { ok: false, value: `Command ${read} not found` }, JSON.stringify(cmd))
        id += 2
      }
      const inPayload = ['{"cmd":"plugin:app|version","callback":7000101,"error":7000102,"payload":{"x":"', 0xd800, '"}}']
      assertEqual(await invokeRawText(wd, inPayload, 7000101, 7000102), { ok: true, value: '1.2.0' }, 'in the payload')
    })
    await report.check('a deeply nested argument is refused without harm', async () => {
      const answer = await wd.executeAsync(
        `const done = arguments[0];
         const callback = 4000001, error = 4000002;
         addEventListener('tavrune-ipc-reply', (e) => {
           const m = JSON.parse(e.detail); if (m.id === callback || m.id === error) done(m);
         });
         const deep = '['.repeat(200000) + ']'.repeat(200000);
         dispatchEvent(new CustomEvent('tavrune-ipc', { cancelable: true,
           detail: '{"cmd":"save_config","callback":4000001,"error":4000002,"payload":{"config":' + deep + '}}' }));`,
      )
      assertEqual(answer.id, 4000002, 'rejected')
    })
    for (const [label, name] of [
      ['目标监控', 'targets'],
      ['实时曲线', 'graphs'],
      ['事件日志', 'events'],
      ['设置', 'settings'],
    ]) {
      await report.check(`screenshot of the ${name} view`, async () => {
        await nav(wd, label)
        await waitFor(`${name} view shown`, () =>
          wd.execute(`return getComputedStyle(document.querySelector('.${name}-view')).display !== 'none'`),
        )
        // The navigation entries ease their colours over 0.15 s: wait until they have settled.
        await waitFor('the navigation colours to settle', () =>
          wd.execute(
            `return [...document.querySelectorAll('.nav-item')].every((item) =>
               getComputedStyle(item).color === (item.classList.contains('active') ? 'rgb(34, 211, 238)' : 'rgb(139, 163, 196)'))`,
          ),
        )
        if (name === 'settings') {
          await waitFor('the version line', () => wd.execute("return document.querySelector('.about-version')?.textContent === 'v1.2.0'"))
          await waitFor('the icon', () => wd.execute("return document.querySelector('.about-icon').naturalWidth > 0"))
        }
        await screenshotNow(session, `view-${name}`)
      })
    }
    await closeProgram(session)
  },

  // A target added in the targets view, monitored against a loopback peer that goes away and
  // comes back; the event log and the settings view over the real back end.
  async monitor() {
    const session = await openProgram()
    const { wd, box, display } = session
    const peer = await tcpPeer()
    const configPath = join(box.dataFolder, 'config.json')
    const row = () =>
      wd.execute(
        `const row = [...document.querySelectorAll('.target-list tbody tr')]
           .find((r) => r.textContent.includes('127.0.0.1'));
         if (!row) return null;
         const cells = [...row.querySelectorAll('td')].map((c) => c.textContent.trim());
         return { dot: row.querySelector('.status-dot').style.background, latency: cells[3], failures: Number(cells[4]) };`,
      )
    await report.check('a target added in the targets view reaches config.json', async () => {
      await wd.click(await wd.css('.btn-add'))
      await wd.type(await wd.css('.add-form input[type="text"]'), '127.0.0.1')
      await wd.click(await wd.css('.add-form select option[value="tcp"]'))
      const port = await wd.css('.add-form input[type="number"]')
      await wd.clear(port)
      await wd.type(port, String(peer.port))
      const [, interval] = await wd.request('POST', wd.path('/elements'), { using: 'css selector', value: '.add-form input[type="number"]' })
      const intervalId = Object.values(interval)[0]
      await wd.clear(intervalId)
      await wd.type(intervalId, '1')
      await wd.click(await wd.css('.add-form .btn-save'))
      const saved = await waitFor('the target in config.json', () => readJson(configPath)?.targets?.[0])
      assertEqual([saved.address, saved.probe_type, saved.port, saved.interval_secs, saved.enabled],
        ['127.0.0.1', 'tcp', peer.port, 1, true], 'saved target')
      await waitFor('the row', row)
    })
    await report.check('monitoring shows the row online, failing, offline and online again', async () => {
      await wd.click(await wd.css('.monitor-btn'))
      await waitFor('the stop button', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') !== null"))
      await waitFor('online with a latency', async () => {
        const r = await row()
        return r && r.dot === 'rgb(34, 211, 238)' && r.latency.endsWith('ms')
      }, probing(1))
      await peer.close()
      await waitFor('failing', async () => {
        const r = await row()
        return r && r.failures > 0
      }, probing(1))
      // Down after the default threshold of three failed probes.
      await waitFor('offline', async () => (await row())?.dot === 'rgb(245, 101, 101)', probing(3))
      await screenshotNow(session, 'monitor-offline')
      await peer.reopen()
      await waitFor('online again', async () => (await row())?.dot === 'rgb(34, 211, 238)', probing(2))
    })
    await report.check('the event log lists the down and up transitions', async () => {
      await nav(wd, '事件日志')
      await wd.click(await wd.css('.btn-refresh'))
      const tags = await waitFor('both transitions', async () => {
        const found = await wd.execute("return [...document.querySelectorAll('.event-list .event-tag')].map((t) => t.textContent.trim())")
        return found.includes('断线') && found.includes('恢复') ? found : null
      })
      assertEqual(tags.slice(0, 2), ['恢复', '断线'], 'newest first')
      await screenshotNow(session, 'monitor-events')
    })
    await report.check('settings saved reach config.json with the targets intact', async () => {
      await nav(wd, '设置')
      const interval = await wd.css('.settings-section input[type="number"]')
      await wd.clear(interval)
      await wd.type(interval, '7')
      await wd.click(await wd.byText('.btn-save', '保存设置'))
      await waitFor('probe_interval_secs 7', () => readJson(configPath)?.general?.probe_interval_secs === 7)
      const saved = readJson(configPath)
      assertEqual([saved.targets.length, saved.targets[0].port], [1, peer.port], 'targets kept')
      // The save is confirmed in a message box.
      await answerBox(display, 'Return')
    })
    await peer.close()
    await closeProgram(session)
  },

  // alert returns at once and shows a native box; confirm resolves to the button chosen.
  async dialogs() {
    const session = await openProgram()
    const { wd, display } = session
    await report.check('alert opens a message box and the page goes on at once', async () => {
      const returned = await wd.execute("alert('第一条 \"消息\" </script>'); return 'after'")
      assertEqual(returned, 'after', 'alert returned')
      await waitFor('two windows of the program', () => windows(display).filter((w) => w.title === TITLE).length === 2)
      assertEqual(await invoke(wd, 'is_monitoring'), { ok: true, value: false }, 'a command while the box is open')
      await screenshotNow(session, 'alert-page')
      writeFileSync(join(args.artifacts, 'alert-screen.png'), capture(display.display, 'root'))
      await answerBox(display, 'Return')
    })
    for (const [key, expected] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      await report.check(`confirm answered with ${key} resolves to ${expected}`, async () => {
        await wd.execute("window.__confirmed = 'pending'; confirm('继续吗?').then((v) => (window.__confirmed = v))")
        await answerBox(display, key)
        const value = await waitFor('the answer', async () => {
          const v = await wd.execute('return window.__confirmed')
          return v === 'pending' ? null : { v }
        })
        assertEqual(value.v, expected, 'confirm')
      })
    }
    await closeProgram(session)
  },

  // A reload drops the old page's subscriptions: one event, one call of the new page's handler.
  async reload() {
    const session = await openProgram()
    const { wd, display } = session
    const peer = await tcpPeer()
    const HANDLER = 6000001
    await report.check('F5 and Ctrl+R reload the page', async () => {
      await listen(wd, 'tavrune-probe', HANDLER)
      const main = windows(display).find((w) => w.title === TITLE)
      for (const key of ['F5', 'ctrl+r']) {
        await wd.execute('window.__before = true')
        // Keys from the keyboard, as a user presses them: WebDriver's own key actions go to the
        // page without passing the window.
        xdotool(display, 'windowfocus', '--sync', main.id)
        xdotool(display, 'key', '--clearmodifiers', key)
        await waitFor('a new page', () => wd.execute("return window.__before === undefined && document.querySelector('.monitor-btn') !== null"))
      }
    })
    await report.check('the zoom keys leave the page unzoomed', async () => {
      await nav(wd, '事件日志')
      await wd.click(await wd.css('.filter-input'))
      const main = windows(display).find((w) => w.title === TITLE)
      xdotool(display, 'windowfocus', '--sync', main.id)
      // The keys arrive in order: once the letter is in the field, the zoom keys were handled.
      xdotool(display, 'key', '--clearmodifiers', 'ctrl+plus', 'ctrl+equal', 'ctrl+plus', 'ctrl+minus', 'ctrl+0', 'ctrl+minus', 'z')
      await waitFor('the letter', () => wd.execute("return document.querySelector('.filter-input').value === 'z'"))
      assertEqual(await wd.execute('return [innerWidth, innerHeight, devicePixelRatio]'), [1000, 680, 1], 'viewport')
      await nav(wd, '目标监控')
    })
    await report.check('after the reload each event calls the new handler once', async () => {
      const eventId = await listen(wd, 'tavrune-probe', HANDLER)
      const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: peer.port, interval_secs: 1, enabled: true }
      assert((await invoke(wd, 'add_target', { target })).ok, 'target added')
      assert((await invoke(wd, 'start_monitoring')).ok, 'monitoring started')
      const calls = await waitFor('three probe events', async () => {
        const got = await heard(wd, HANDLER)
        return got.length >= 3 ? got : null
      }, probing(3))
      assert(calls.every((c) => c.event === 'tavrune-probe' && c.id === eventId), `calls: ${JSON.stringify(calls)}`)
      const stamps = calls.map((c) => c.payload.timestamp)
      assertEqual(new Set(stamps).size, stamps.length, 'each probe heard once')
      assert((await invoke(wd, 'stop_monitoring')).ok, 'monitoring stopped')
    })
    await peer.close()
    await closeProgram(session)
  },

  // Links for a new window, or clicked with Ctrl, go to the system's handler when their scheme
  // is one of the opener's; nothing else leaves the program.
  async opener() {
    const opened = []
    const session = await openProgram((box) => {
      const apps = join(box.env.XDG_DATA_HOME, 'applications')
      mkdirSync(apps, { recursive: true })
      const record = join(box.root, 'opened')
      opened.push(record)
      writeFileSync(
        join(apps, 'e2e-opener.desktop'),
        `[Desktop Entry]\nType=Application\nName=e2e opener\nExec=sh -c 'echo "$1" >> ${record}' sh %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`,
      )
      writeFileSync(
        join(box.env.XDG_CONFIG_HOME, 'mimeapps.list'),
        '[Default Applications]\nx-scheme-handler/https=e2e-opener.desktop\nx-scheme-handler/mailto=e2e-opener.desktop\n',
      )
    })
    const { wd } = session
    const record = opened[0]
    const lines = () => (readText(record) ?? '').split('\n').filter((l) => l !== '')
    await report.check('a new-window link and a Ctrl click reach the system handler', async () => {
      await wd.execute(
        `for (const [id, href, target] of [['a1', 'https://example.invalid/one', '_blank'],
                                           ['a2', 'mailto:someone@example.invalid', ''],
                                           ['a3', 'ftp://example.invalid/three', '_blank']]) {
           const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;
           if (target) a.target = target;
           document.body.prepend(a);
         }`,
      )
      await wd.click(await wd.css('#a1'))
      await waitFor('the first address', () => lines().includes('https://example.invalid/one'))
      await wd.request('POST', wd.path('/actions'), {
        actions: [
          { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.CONTROL }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: KEY.CONTROL }] },
          { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
            { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await wd.css('#a2') }, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }] },
        ],
      })
      await wd.request('DELETE', wd.path('/actions'))
      await waitFor('the second address', () => lines().includes('mailto:someone@example.invalid'))
      // The ftp link is no scheme of the opener's: it stays in the page and is refused there.
      await wd.click(await wd.css('#a3'))
      assertEqual(await invoke(wd, 'plugin:opener|open_url', { url: 'file:///etc/hostname' }),
        { ok: false, value: 'Not allowed to open url file:///etc/hostname' }, 'outside the scope')
      assertEqual(lines(), ['https://example.invalid/one', 'mailto:someone@example.invalid'], 'opened')
      assert(await wd.execute("return location.href.startsWith('tavrune://localhost/')"), 'the page stayed')
    })
    await report.check('the page cannot navigate away from its own origin', async () => {
      for (const address of ['http://127.0.0.1:9/', 'file:///etc/hostname', 'about:blank']) {
        await wd.execute(`window.__stayed = true; location.href = ${JSON.stringify(address)}`)
        // A round trip through the program after the refused navigation.
        assertEqual(await invoke(wd, 'is_monitoring'), { ok: true, value: false }, 'a command after it')
        assertEqual(await wd.execute('return [window.__stayed, location.origin]'), [true, 'tavrune://localhost'], address)
      }
    })
    await closeProgram(session)
  },

  // Portable mode: the profile, the configuration and the database live in "tavrune-data".
  async portable() {
    const session = await openProgram((box) => mkdirSync(join(box.folder, 'tavrune-data')))
    const { wd, box } = session
    await report.check('config.json, tavrune.db and webview are in tavrune-data; the user folders are untouched', async () => {
      const config = await invoke(wd, 'get_config')
      assert((await invoke(wd, 'save_config', { config: config.value })).ok, 'saved')
      const portable = join(box.folder, 'tavrune-data')
      for (const name of ['config.json', 'tavrune.db', 'webview']) assert(existsSync(join(portable, name)), `${name} missing`)
      assert(!existsSync(box.dataFolder), 'per-user data folder created')
      assert(!existsSync(join(box.env.XDG_CACHE_HOME, 'com.vexlo.tavrune')), 'per-user cache folder created')
    })
    await closeProgram(session)
  },

  // The tray icon over D-Bus, as a tray host uses it: its tooltip and pixmap, Activate on a
  // hidden window, the menu's "show", and "quit" while monitoring runs.
  async tray() {
    let status = null
    const session = await openProgram((box) => {
      // A wrapper in the program's place keeps its exit code; WebDriver starts the wrapper.
      status = join(box.root, 'status')
      const wrapper = join(box.root, 'run-program')
      writeFileSync(wrapper, `#!/bin/sh\n"${box.program}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 })
      box.program = wrapper
    })
    const { wd, display } = session
    const gdbus = (...words) => {
      const out = spawnSync('gdbus', ['call', '--session', ...words], { encoding: 'utf8', timeout: DEADLINE.request })
      if (out.status !== 0) throw new Error(`gdbus ${words.join(' ')}: ${out.stderr}`)
      return out.stdout
    }
    // The window is mapped and the item exported on the bus as the loop gets to them.
    const main = await waitFor('the main window', () => {
      const shown = windows(display)
      const found = shown.find((w) => w.title === TITLE)
      if (!found) throw new Error(`windows on ${display.display}: ${JSON.stringify(shown)}`)
      return found
    })
    // Only the program's own connections are asked for the item: other peers on the bus need
    // not answer calls, and one that does not holds the question for gdbus's time-out of 25 s.
    const bus = (method, ...words) =>
      gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, ...words)
    const findItem = () =>
      [...bus('ListNames').matchAll(/':[0-9.]+'/g)]
        .map((m) => m[0].slice(1, -1))
        .filter((name) => {
          try {
            return Number(/uint32 (\d+)/.exec(bus('GetConnectionUnixProcessID', name))[1]) === main.pid
          } catch {
            return false
          }
        })
        .find((name) => {
          try {
            gdbus('--dest', name, '--object-path', '/StatusNotifierItem', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id')
            return true
          } catch {
            return false
          }
        })
    const item = await waitFor('the status notifier item on the bus', findItem).catch(() => null)
    const property = (name) =>
      gdbus('--dest', item, '--object-path', '/StatusNotifierItem', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name)
    const state = () => (windows(display).some((w) => w.id === main.id) ? 'visible' : 'hidden')
    const menuIds = () => {
      const layout = gdbus('--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]')
      const ids = {}
      for (const m of layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)) ids[m[2]] = m[1]
      return ids
    }
    const click = (id) =>
      gdbus('--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event', '--', id, 'clicked', '<int32 0>', '0')
    const activate = () =>
      gdbus('--dest', item, '--object-path', '/StatusNotifierItem', '--method', 'org.kde.StatusNotifierItem.Activate', '--', '0', '0')
    const closeWindow = () => spawnSync(args.tool, ['close', main.id], { env: { ...process.env, DISPLAY: display.display }, timeout: DEADLINE.request })
    // There is no window manager on the display: what a close leads to shows as the window
    // unmapped (hidden) or as the request to the window manager to iconify it.
    const requests = lineProcess(args.tool, ['iconify-requests'], { ...process.env, DISPLAY: display.display })
    await requests.line('ready')
    let iconified = 0
    const closeMinimizes = async () => {
      closeWindow()
      iconified += 1
      await requests.line(`iconify ${main.id}`, iconified)
      assertEqual(state(), 'visible', 'the window after the iconify request')
    }
    await report.check('the tray item is on the bus with its tooltip, pixmap and menu', async () => {
      assert(item, 'no status notifier item on the bus')
      assert(property('ToolTip').includes(TITLE), `tooltip: ${property('ToolTip')}`)
      assert(/\(32, 32, /.test(property('IconPixmap')), `pixmap: ${property('IconPixmap').slice(0, 80)}`)
      assert(property('ItemIsMenu').includes('false'), 'ItemIsMenu')
      assertEqual(Object.keys(menuIds()), ['显示主窗口', '退出'], 'menu')
    })
    // With no tray host a hidden window could not be brought back from the icon.
    await report.check('without a status notifier watcher, closing the window minimizes it', closeMinimizes)
    const watcher = lineProcess(args.watcher, [])
    await report.check('with a watcher that has no host, closing the window still minimizes it', async () => {
      await watcher.line('ready')
      await watcher.line(`item ${item}`)
      await closeMinimizes()
    })
    await report.check('once a host registers, closing the window hides it', async () => {
      watcher.child.stdin.write('host\n')
      await watcher.line('done')
      closeWindow()
      await waitFor('the window hidden', () => state() === 'hidden')
      assertEqual(requests.count(`iconify ${main.id}`), iconified, 'iconify requests')
      activate()
      await waitFor('the window shown', () => state() === 'visible')
    })
    await report.check('Activate and the menu item "show" bring the hidden window back', async () => {
      for (const act of [activate, () => click(menuIds()['显示主窗口'])]) {
        closeWindow()
        await waitFor('the window hidden', () => state() === 'hidden')
        act()
        await waitFor('the window shown', () => state() === 'visible')
      }
    })
    // A hidden window comes back minimized as soon as no host shows the item, whichever way the
    // host goes; the item registers again with the watcher that comes back, and a close hides
    // the window again.
    const x11 = (...words) => {
      const out = spawnSync(args.tool, words, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8', timeout: DEADLINE.request })
      if (out.status !== 0) throw new Error(`${args.tool} ${words.join(' ')}: ${out.error ?? out.stderr}`)
      return out.stdout.trim()
    }
    // Mapped while it asks the window manager to keep it iconified.
    const shownMinimized = () =>
      waitFor('the window shown minimized', () => state() === 'visible' && x11('initial-state', main.id) === 'iconic')
    let current = watcher
    // A command to the watcher, once the program has seen what it did.
    const tell = async (line) => {
      const before = current.count('done')
      current.child.stdin.write(`${line}\n`)
      await current.line('done', before + 1)
    }
    // Waits for one more `line` than there was before `act`.
    const another = async (line, act) => {
      const before = current.count(line)
      await act()
      await current.line(line, before + 1)
    }
    const registers = `item ${item}`
    const leaves = [
      [
        'the watcher leaves the bus',
        async () => {
          current.child.stdin.end()
          assertEqual(await current.exited, 0, "the watcher's exit code")
        },
        async () => {
          current = lineProcess(args.watcher, ['--host'])
          await current.line('ready')
          await current.line(registers)
        },
      ],
      ['the watcher tells that its host unregistered', () => tell('unregister'), () => another(registers, () => tell('host'))],
      ['the watcher says by its property that no host is registered', () => tell('property false'), () => another(registers, () => tell('property true'))],
      [
        'the watcher refuses the item',
        async () => {
          await tell('refuse')
          await another(`refused ${item}`, () => tell('host'))
        },
        async () => {
          await tell('accept')
          await another(registers, () => tell('host'))
        },
      ],
    ]
    for (const [index, [how, leave, comeBack]] of leaves.entries()) {
      await report.check(`when ${how}, the hidden window comes back minimized, until the item is registered again`, async () => {
        closeWindow()
        await waitFor('the window hidden', () => state() === 'hidden')
        await leave()
        await shownMinimized()
        // The page is drawn again in the window that came back (the window's process is the
        // program's, not the wrapper's that WebDriver started).
        await screenshotNow({ ...session, pid: main.pid }, `tray-shown-minimized-${index + 1}`)
        await closeMinimizes()
        await comeBack()
        closeWindow()
        await waitFor('the window hidden again', () => state() === 'hidden')
        activate()
        await waitFor('the window shown', () => state() === 'visible')
      })
    }
    current.child.stdin.end()
    assertEqual(await current.exited, 0, "the watcher's exit code")
    await standaloneTray({ item, display, state, closeWindow, closeMinimizes, shownMinimized, activate, gdbus, screenshot: (name) => screenshotNow({ ...session, pid: main.pid }, name) })
    await report.check('"quit" ends the program with exit code 0 while monitoring runs', async () => {
      const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: 9, interval_secs: 1, enabled: true }
      assert((await invoke(wd, 'add_target', { target })).ok, 'target added')
      assert((await invoke(wd, 'start_monitoring')).ok, 'monitoring started')
      assertEqual(await invoke(wd, 'is_monitoring'), { ok: true, value: true }, 'monitoring')
      click(menuIds()['退出'])
      const code = await waitFor('the exit code', () => readText(status))
      assertEqual(code.trim(), '0', 'exit code')
    })
    await closeProgram(session)
  },

  // The form controls as the web view really draws them, under a light and a dark desktop
  // theme: fills, text and hints in the page's palette, fields in line, spin buttons and open
  // lists readable.
  async controls() {
    for (const [scheme, theme] of [
      ['light', 'Adwaita'],
      ['dark', 'Adwaita:dark'],
    ]) {
      const peer = await tcpPeer()
      const session = await openProgram(() => {}, { GTK_THEME: theme })
      const { wd, display } = session
      const name = (what) => `controls-${scheme}-${what}`
      const check = (what, body) => report.check(`${what} (GTK_THEME=${theme})`, body)

      await check('the page declares a dark colour scheme', async () => {
        const declared = await wd.execute(
          `return [document.querySelector('meta[name="color-scheme"]')?.content,
                   getComputedStyle(document.documentElement).colorScheme, devicePixelRatio]`,
        )
        assertEqual(declared, ['dark', 'dark', 1], 'meta, root, pixel ratio')
      })

      await wd.click(await wd.css('.btn-add'))
      await waitFor('the add form', () => wd.execute("return document.querySelector('.add-form select') !== null"))
      const kinds = [
        ['icmp', 'ICMP Ping', ['text', 'select-one', 'number']],
        ['tcp', 'TCP 端口', ['text', 'select-one', 'number', 'number']],
        ['http', 'HTTP 状态', ['text', 'select-one', 'text', 'number']],
      ]
      for (const [kind, label, fields] of kinds) {
        await check(`the add form with ${label}: fields in the palette and in line`, async () => {
          if (kind === 'tcp') {
            // Chosen in the open list with the keyboard, as a user does.
            const popup = await openList(session, '.add-form select', name('form-list-open'))
            xdotool(display, 'key', 'Down', 'Return')
            await waitFor('the list closed', () => !popupIds(display).includes(popup))
          } else if (kind === 'http') {
            await wd.click(await wd.css('.add-form select option[value="http"]'))
          }
          await waitFor(`${kind} chosen`, async () =>
            JSON.stringify(await wd.execute("return [...document.querySelectorAll('.add-form input, .add-form select')].map((f) => f.type)")) === JSON.stringify(fields) &&
            (await wd.execute("return document.querySelector('.add-form select').value")) === kind,
          )
          await settle(wd)
          const image = await screenshotNow(session, name(`form-${kind}`))
          const boxes = await rects(wd, '.add-form input, .add-form select')
          for (const box of boxes) {
            assertEqual([box.top, box.height], [boxes[0].top, boxes[0].height], `${box.type} field's top and height`)
          }
          await expectField(wd, image, '.add-form select', { fill: FIELD, padding: ['6px', '8px'] })
          for (const box of boxes.filter((b) => b.type === 'number')) expectDarkSpin(image, box)
          await expectHint(wd, image, '.add-form input[type="text"]')
          if (kind === 'http') await expectHint(wd, image, '.add-form .form-row:nth-of-type(3) input')
        })
      }

      await check('typed text is drawn brighter than the hint, in the body text colour', async () => {
        const address = await wd.css('.add-form input[type="text"]')
        await wd.type(address, '10.0.0.1')
        await wd.execute('document.activeElement.blur()')
        const image = await screenshotNow(session, name('form-typed'))
        const [box] = await rects(wd, '.add-form input[type="text"]')
        const { fill, ink } = fillAndInk(region(image, textArea(box, 8, 8)))
        assert(distance(fill, fromHex(FIELD)) <= 2, `fill ${hex(fill)}`)
        assert(distance(ink, fromHex(TEXT)) <= 8, `typed text ${hex(ink)}, expected about ${TEXT}`)
        await wd.clear(address)
      })

      await check("the curve view's target choice in the palette, its list readable", async () => {
        const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: peer.port, interval_secs: 1, enabled: true }
        assert((await invoke(wd, 'add_target', { target })).ok, 'target added')
        assert((await invoke(wd, 'start_monitoring')).ok, 'monitoring started')
        await nav(wd, '实时曲线')
        await settle(wd)
        await waitFor('the target in the choice', () => wd.execute("return document.querySelectorAll('.target-select option').length === 2"))
        await wd.click(await wd.css('.target-select option:nth-child(2)'))
        await waitFor('the figures', () => wd.execute("return document.querySelector('.stats') !== null"))
        await wd.execute('document.activeElement.blur()')
        const image = await screenshotNow(session, name('graphs'))
        await expectField(wd, image, '.target-select', { fill: PANEL, padding: ['6px', '12px'] })
        const popup = await openList(session, '.target-select', name('graphs-list-open'))
        xdotool(display, 'key', 'Escape')
        await waitFor('the list closed', () => !popupIds(display).includes(popup))
        assert((await invoke(wd, 'stop_monitoring')).ok, 'monitoring stopped')
      })

      await check("the event log's filter hint is dim on its panel fill", async () => {
        await nav(wd, '事件日志')
        await settle(wd)
        const image = await screenshotNow(session, name('events'))
        await expectHint(wd, image, '.filter-input', PANEL)
      })

      await check('the settings view: fields in the palette, spin buttons dark, the hint dim', async () => {
        await nav(wd, '设置')
        await settle(wd)
        await waitFor('the settings', () => wd.execute("return document.querySelector('.settings-section select') !== null"))
        await wd.execute("document.querySelector('.settings-section select').scrollIntoView({ block: 'center' })")
        const image = await screenshotNow(session, name('settings'))
        await expectField(wd, image, '.settings-section select', { fill: FIELD, padding: ['6px', '8px'], width: '200px' })
        const boxes = await rects(wd, '.setting-row input[type="number"], .setting-row input[type="text"], .setting-row select')
        assertEqual(new Set(boxes.map((b) => `${b.width}x${b.height}`)).size, 1, `field sizes ${JSON.stringify(boxes)}`)
        for (const box of boxes.filter((b) => b.type === 'number' && b.shown)) expectDarkSpin(image, box)
        await expectHint(wd, image, '.setting-row input[type="text"]')
        const popup = await openList(session, '.settings-section select', name('settings-list-open'))
        xdotool(display, 'key', 'Escape')
        await waitFor('the list closed', () => !popupIds(display).includes(popup))
      })

      await closeProgram(session)
      await peer.close()
    }
  },
}


// The canvas's pixels, read in the page: how many are near the curve's colour, how many near the
// failure dots' colour in the band of the dots, and a digest of the whole picture.
const CANVAS_PIXELS = `
  const canvas = document.querySelector('.probe-canvas');
  const { width, height } = canvas;
  const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
  const near = (i, [r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60;
  let curve = 0, dots = 0, digest = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (near(i, [34, 211, 238])) curve += 1;
    if (i / 4 / width > height - 9 * devicePixelRatio && near(i, [245, 101, 101])) dots += 1;
    digest = (digest * 31 + data[i] + data[i + 1] * 3 + data[i + 2] * 7) >>> 0;
  }
  return { width, height, curve, dots, digest };`

cases.curve = async () => {
  const session = await openProgram()
  const { wd } = session
  // An HTTP peer on loopback whose answers take 20 to 80 ms, so the curve has a shape.
  let answered = 0
  const server = createHttpServer((request, response) => {
    answered += 1
    setTimeout(() => response.end('ok'), 20 + (answered % 4) * 20)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const url = `http://127.0.0.1:${server.address().port}/`
  const count = () => wd.execute("const v = document.querySelector('.stat-value'); return v ? Number(v.textContent) : -1")
  const pixels = () => wd.execute(CANVAS_PIXELS)
  await report.check('the chosen target’s curve is drawn from its probes', async () => {
    const target = { id: '', address: '127.0.0.1', probe_type: 'http', url, interval_secs: 1, enabled: true }
    assert((await invoke(wd, 'add_target', { target })).ok, 'target added')
    await wd.click(await wd.css('.monitor-btn'))
    await waitFor('the stop button', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') !== null"))
    await nav(wd, '实时曲线')
    await wd.click(await waitFor('the target in the choice', () => wd.css('.target-select option[value]:not([value=""])')))
    await waitFor('three points', async () => (await count()) >= 3, probing(3))
    const drawn = await waitFor('the curve on the canvas', async () => {
      const p = await pixels()
      return p.curve > 100 ? p : null
    })
    assertEqual([drawn.width, drawn.height], await wd.execute(
      "const c = document.querySelector('.probe-canvas'); return [Math.trunc(c.clientWidth * devicePixelRatio), Math.trunc(c.clientHeight * devicePixelRatio)]"),
    'backing store at the device resolution')
    assertEqual(drawn.dots, 0, 'no failure dots')
    await screenshotNow(session, 'curve-drawn')
  })
  await report.check('each new point redraws it, and without one the picture stays', async () => {
    const before = { count: await count(), picture: (await pixels()).digest }
    const after = await waitFor('a newer point drawn', async () => {
      const now = { count: await count(), picture: (await pixels()).digest }
      return now.count > before.count && now.picture !== before.picture ? now : null
    }, probing(2))
    assert(after.count > before.count, 'more points')
    await wd.click(await wd.css('.monitor-btn'))
    await waitFor('monitoring stopped', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') === null"))
    const settled = await count()
    const still = await pixels()
    await wd.executeAsync('const done = arguments[0]; let n = 0; const next = () => (++n === 10 ? done() : requestAnimationFrame(next)); requestAnimationFrame(next)')
    assertEqual([await count(), (await pixels()).digest], [settled, still.digest], 'the picture ten frames later')
  })
  await report.check('failed probes pull the curve down and carry red dots', async () => {
    server.close()
    server.closeAllConnections()
    await wd.click(await wd.css('.monitor-btn'))
    const failed = await waitFor('failure dots', async () => {
      const p = await pixels()
      return p.dots > 10 ? p : null
    }, probing(20))
    assert(failed.curve > 100, 'the curve still drawn')
    await screenshotNow(session, 'curve-failures')
    await wd.click(await wd.css('.monitor-btn'))
  })
  await closeProgram(session)
}

await runCase(cases, args.case, report, guard)
