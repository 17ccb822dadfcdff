// The real program in its window, driven through WebKitWebDriver as a user would drive it.
// Usage: node window.mjs --case NAME --binary PATH --tool PATH --artifacts DIR
// Each case runs on its own session bus (the caller wraps it in dbus-run-session) and its own
// display.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import {
  assert,
  assertEqual,
  parseArgs,
  readJson,
  readText,
  Report,
  sandbox,
  startDisplay,
  visibleWindows,
  waitFor,
} from './harness.mjs'
import { heard, invoke, listen } from './page_calls.mjs'
import { KEY, WebDriver } from './webdriver.mjs'

const args = parseArgs(process.argv.slice(2))
const TITLE = '塔弗伦 Tavrune'
const report = new Report()

const watchdog = setTimeout(() => {
  console.log('not ok - the case did not finish within 240 s')
  process.exit(1)
}, 240_000)

async function openProgram(prepare = () => {}) {
  const box = sandbox(args.binary)
  prepare(box)
  const display = await startDisplay()
  const env = { ...process.env, ...box.env, DISPLAY: display.display, NO_COLOR: '1', NO_AT_BRIDGE: '1' }
  delete env.WAYLAND_DISPLAY
  const wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env })
  await waitFor('the page frame', async () => wd.execute("return document.querySelector('.monitor-btn') !== null"))
  return { box, display, wd, env }
}

async function closeProgram({ box, display, wd }) {
  await wd.stop()
  display.stop()
  box.remove()
}

function windows(display) {
  return visibleWindows(display.display, args.tool)
}

function xdotool(display, ...words) {
  const out = spawnSync('xdotool', words, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' })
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

async function screenshot(wd, name) {
  mkdirSync(args.artifacts, { recursive: true })
  const path = join(args.artifacts, `${name}.png`)
  writeFileSync(path, await wd.screenshot())
  return path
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
        ['plugin:updater|check', {}, { ok: false, value: 'Command plugin:updater|check not found' }],
        ['get_probe_results', {}, { ok: false, value: 'invalid args `targetId` for command `get_probe_results`: command get_probe_results missing required key targetId' }],
        ['plugin:event|listen', { event: 'bad name!', target: { kind: 'Any' }, handler: 7 }, { ok: false, value: 'invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.' }],
      ]
      for (const [cmd, payload, expected] of table) assertEqual(await invoke(wd, cmd, payload), expected, cmd)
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
        const path = await screenshot(wd, `view-${name}`)
        assert(existsSync(path), 'no screenshot')
      })
    }
    await closeProgram(session)
  },
}

const chosen = cases[args.case]
if (!chosen) {
  console.log(`not ok - no case ${args.case}`)
  process.exit(1)
}
try {
  await chosen()
} catch (error) {
  await report.check('the case ran to its end', () => Promise.reject(error))
}
clearTimeout(watchdog)
process.exit(report.finish())
