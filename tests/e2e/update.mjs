// A signed update, end to end, as a user takes it in the settings view: a failed check, a check
// that finds 1.3.0, the download with its percent, the installation and the restart into the new
// program. Runs in a network namespace of its own (the caller's `unshare --net`), where the update
// endpoint that the test builds were made with, https://127.0.0.1:PORT/latest.json, is this
// script's server.
// Usage: node update.mjs --binary PATH --next PATH --reg PATH --keys DIR --port N --artifacts DIR
import { spawnSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:https'
import { connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assert, assertEqual, DEADLINE, parseArgs, readText, Report, runCase, sandbox, scaled, startDisplay, waitFor, watchdog } from './harness.mjs'
import { invoke } from './page_calls.mjs'
import { screenshot } from './screen.mjs'
import { WebDriver } from './webdriver.mjs'

const args = parseArgs(process.argv.slice(2))
const report = new Report()
const NEW_VERSION = '1.3.0'
// From the package's last byte to the old program's end: verifying the signature, installing
// both files, ending the event loop.
const INSTALL = scaled(60_000)

const guard = watchdog(scaled(280_000))

function run(command, words, options = {}) {
  const out = spawnSync(command, words, { encoding: 'utf8', timeout: scaled(60_000), ...options })
  if (out.status !== 0) throw new Error(`${command} ${words.join(' ')}: ${out.stderr}`)
  return out.stdout
}

// The 1.3.0 package and its signature, made with the test's release key.
function makePackage(folder) {
  const content = join(folder, 'content')
  mkdirSync(content)
  copyFileSync(args.next, join(content, 'tavrune'))
  copyFileSync(args.reg, join(content, 'reg'))
  const archive = join(folder, `tavrune-${NEW_VERSION}.tar.gz`)
  run('tar', ['-czf', archive, '-C', content, 'tavrune', 'reg'])
  const signature = `${archive}.minisig`
  run('minisign', ['-S', '-s', join(args.keys, 'release.key'), '-t', `tavrune ${NEW_VERSION} linux-x86_64`,
    '-m', archive, '-x', signature])
  return { bytes: readFileSync(archive), signature: readFileSync(signature) }
}

// The update server. The manifest's text is the test's to change; the package goes out in the
// parts the test lets through, so that the page shows the download between them.
async function startServer(pkg) {
  const base = `https://127.0.0.1:${args.port}`
  const server = {
    manifest: 'this is no manifest',
    sent: 0,
    allowed: 0,
    response: null,
    // Lets the package out up to `fraction` of its size.
    release(fraction) {
      server.allowed = Math.floor(pkg.bytes.length * fraction)
      server.pump()
    },
    pump() {
      if (!server.response || server.sent >= server.allowed) return
      server.response.write(pkg.bytes.subarray(server.sent, server.allowed))
      server.sent = server.allowed
      if (server.sent === pkg.bytes.length) server.response.end()
    },
  }
  const https = createServer(
    { key: readFileSync(join(args.keys, 'server.key')), cert: readFileSync(join(args.keys, 'server.pem')) },
    (request, response) => {
      if (request.url === '/latest.json') {
        response.writeHead(200, { 'Content-Type': 'application/json' })
        response.end(server.manifest)
      } else if (request.url === `/tavrune-${NEW_VERSION}.tar.gz`) {
        response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': pkg.bytes.length })
        server.response = response
        server.pump()
      } else {
        response.writeHead(404)
        response.end()
      }
    },
  )
  await new Promise((resolve, reject) => {
    https.on('error', reject)
    https.listen(Number(args.port), '127.0.0.1', resolve)
  })
  server.validManifest = JSON.stringify({
    version: NEW_VERSION,
    notes: 'Faster probes',
    pub_date: '2026-12-01T09:00:00Z',
    platforms: {
      'linux-x86_64': {
        url: `${base}/tavrune-${NEW_VERSION}.tar.gz`,
        signature: pkg.signature.toString('base64'),
      },
    },
  })
  server.close = () =>
    new Promise((resolve) => {
      https.close(resolve)
      https.closeAllConnections()
    })
  return server
}

// A picture of the window once it shows what the page shows now.
const shot = (session, name) => screenshot({ ...session, tool: args.tool }, args.artifacts, name)

const areaText = (wd) => wd.execute("return document.querySelector('.update-area')?.textContent ?? ''")
const errorLine = (wd) => wd.execute("return document.querySelector('.update-error')?.textContent ?? ''")

// The processes other than `except` that run the program file at `path`.
function programProcesses(path, except) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === path) found.push(Number(entry))
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found
}

// A process that has ended but is not yet reaped counts as ended.
const alive = (pid) => {
  const stat = readText(`/proc/${pid}/stat`)
  return stat !== null && !/^\d+ \(.*\) Z/s.test(stat)
}

const listening = (host, port) =>
  new Promise((resolve) => {
    const socket = connect({ host, port: Number(port) }, () => {
      socket.destroy()
      resolve(true)
    })
    socket.on('error', () => resolve(false))
  })

async function update() {
  const work = mkdtempSync(join(tmpdir(), 'tavrune-update-'))
  const box = sandbox(args.binary, { name: 'tavrune', reg: args.reg })
  const pkg = makePackage(work)
  const server = await startServer(pkg)
  const display = await startDisplay()
  const env = { ...process.env, ...box.env, DISPLAY: display.display, NO_COLOR: '1', NO_AT_BRIDGE: '1', TAVRUNE_LOG: 'info' }
  delete env.WAYLAND_DISPLAY
  let wd = null
  let next = null
  let restarted = null
  try {
    wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env })
    const first = wd.programPid()
    await waitFor('the page', async () => wd.execute("return document.querySelector('.monitor-btn') !== null"))
    await wd.click(await wd.byText('.nav-item', '设置'))

    await report.check('a failed check shows its error and 重新检查更新', async () => {
      await wd.click(await wd.byText('.btn-update', '检查更新'))
      const shown = await waitFor('the error line', () => errorLine(wd))
      assert(shown.startsWith('检查更新失败：'), `error line: ${shown}`)
      assert(shown.includes('manifest'), `the reason: ${shown}`)
      await wd.byText('.btn-update', '重新检查更新')
      await shot({ wd, display }, 'update-check-failed')
    })

    await report.check('the check again finds the new version', async () => {
      server.manifest = server.validManifest
      await wd.click(await wd.byText('.btn-update', '重新检查更新'))
      await wd.byText('.update-text', `发现新版本 v${NEW_VERSION}`)
      assertEqual(await errorLine(wd), '', 'no error line')
      await shot({ wd, display }, 'update-available')
    })

    await report.check('the download shows a rising percent that never reaches 100', async () => {
      await wd.click(await wd.byText('.btn-update', '下载并安装'))
      const percents = []
      const percentShown = async () => {
        const match = /正在下载 (\d+)%/.exec(await areaText(wd))
        return match ? Number(match[1]) : null
      }
      for (const fraction of [0.3, 0.7]) {
        server.release(fraction)
        const floor = percents.length > 0 ? percents[percents.length - 1] : 0
        percents.push(await waitFor(`more than ${floor}%`, async () => {
          const percent = await percentShown()
          return percent !== null && percent > floor ? percent : null
        }))
      }
      await shot({ wd, display }, 'update-downloading')
      assert(percents.every((p) => p > 0 && p < 100), `percents: ${percents}`)
      assert(percents[0] < percents[1], `rising: ${percents}`)
      server.release(1)
      // The page shows 正在安装 from the end of the download until the program restarts.
      const text = await waitFor('正在安装 or the restart', async () => {
        if (!alive(first)) return 'restarted'
        const shown = await areaText(wd).catch(() => '')
        return shown.includes('正在安装') || shown.includes('100%') ? shown : null
      }, INSTALL)
      assert(!text.includes('100%'), `the percent reached 100: ${text}`)
    })

    await report.check('the program ends and the installed files are the new ones', async () => {
      await waitFor('the old program to end', () => !alive(first), INSTALL)
      assert(readFileSync(box.program).equals(readFileSync(args.next)), 'the program is the new one')
      assert(readFileSync(join(box.folder, 'reg')).equals(readFileSync(args.reg)), 'the stand-in is the new one')
      assert(/ INFO tavrune_lib: Tavrune exited\n/.test(wd.log()), `the old program's output: ${wd.log()}`)
    })

    await report.check('the restarted program answers the new version', async () => {
      restarted = await waitFor('the new program', () => programProcesses(box.program, first)[0])
      const environ = readFileSync(`/proc/${restarted}/environ`, 'utf8').split('\0')
      const server = environ.find((line) => line.startsWith('WEBKIT_INSPECTOR_SERVER='))
      assert(server, 'the new program runs with automation as the old one did')
      const target = server.slice('WEBKIT_INSPECTOR_SERVER='.length)
      const [host, port] = target.split(':')
      // The new program writes to the old one's output, which the first driver keeps.
      await waitFor('the new program to let automation in', () => listening(host, port), DEADLINE.start).catch((error) => {
        const state = readText(`/proc/${restarted}/stat`) ?? 'gone'
        const stacks = spawnSync('gdb', ['-p', String(restarted), '-batch', '-ex', 'thread apply all bt 25'], { encoding: 'utf8', timeout: scaled(60_000) })
        writeFileSync(join(args.artifacts, 'update-restart-stacks.txt'), `${stacks.stdout}${stacks.stderr}`)
        // The X server's side: its descriptors and what its epoll set listens to.
        const xserver = `/proc/${display.pid}`
        const xstate = spawnSync('sh', ['-c', `ls -l ${xserver}/fd; for f in ${xserver}/fdinfo/*; do grep -H tfd $f; done`], { encoding: 'utf8', timeout: DEADLINE.request })
        writeFileSync(join(args.artifacts, 'update-restart-xserver.txt'), `${xstate.stdout}${xstate.stderr}\nXvfb's output:\n${display.log()}`)
        throw new Error(`${error.message}\nnew program: ${state}\ndebug log:\n${box.debugLog()}\noutput:\n${wd.log().slice(-4000)}`)
      })
      next = await WebDriver.attach({ target, env })
      await waitFor('the new page', async () => next.execute("return document.querySelector('.monitor-btn') !== null"))
      assertEqual(await invoke(next, 'plugin:app|version'), { ok: true, value: NEW_VERSION }, 'version')
      await next.click(await next.byText('.nav-item', '设置'))
      await next.byText('.about-version', `v${NEW_VERSION}`)
      await shot({ wd: next, display, pid: restarted }, 'update-restarted')
    })
  } finally {
    if (next) await next.stop()
    if (wd) await wd.stop()
    if (restarted && alive(restarted)) {
      process.kill(restarted, 'SIGTERM')
      await waitFor('the new program to end', () => !alive(restarted)).catch(() => process.kill(restarted, 'SIGKILL'))
    }
    display.stop()
    await server.close()
    await box.remove()
    rmSync(work, { recursive: true, force: true })
  }
}

await runCase({ update }, 'update', report, guard)
