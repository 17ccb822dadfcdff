// The program's anonymous memory while it downloads and installs large update packages, run by
// hand (not by ctest), as root, in a network namespace of its own (the update endpoint of the
// test build is a fixed loopback address, served here):
//   tests/e2e/private-network dbus-run-session -- node bench/update/update_memory_bench.mjs \
//     --binary build/default/tests/e2e/tavrune_update_from --keys build/default/tests/e2e/update-keys \
//     --port 47443 [--mib 500] [--side 4]
// A package of `mib` MiB (an incompressible program and the stand-in), signed with the test build's
// release key, made in a temporary folder and removed at the end. The real program runs under a
// private X server, driven through WebKitWebDriver: one download and installation, then `side`
// of them side by side. RssAnon of the program's own process (/proc/PID/status) is sampled every
// 20 ms; each phase prints the level before it, the peak during it and the growth, against the
// goals (32 MiB for one, 128 MiB for four), and the Progress messages each download sent.
import { spawnSync } from 'node:child_process'
import { createReadStream, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { delay, parseArgs, sandbox, startDisplay, waitFor } from '../../tests/e2e/harness.mjs'
import { invoke } from '../../tests/e2e/page_calls.mjs'
import { WebDriver } from '../../tests/e2e/webdriver.mjs'

const args = parseArgs(process.argv.slice(2))
const mib = Number(args.mib ?? 500)
const side = Number(args.side ?? 4)
const NEW_VERSION = '1.3.0'
const PHASE_LIMIT_MS = 30 * 60_000

function run(command, words) {
  const out = spawnSync(command, words, { encoding: 'utf8', maxBuffer: 1 << 20 })
  if (out.status !== 0) throw new Error(`${command} ${words.join(' ')}: ${out.stderr}`)
  return out.stdout
}

function makePackage(folder) {
  const content = join(folder, 'content')
  mkdirSync(content)
  run('sh', ['-c', `head -c ${mib * 1024 * 1024} /dev/urandom > ${content}/tavrune`])
  writeFileSync(join(content, 'reg'), '#!/bin/sh\necho reg 1.3.0\n')
  const archive = join(folder, 'package.tar.gz')
  run('sh', ['-c', `tar -C ${content} -cf - tavrune reg | gzip -1 > ${archive}`])
  rmSync(content, { recursive: true, force: true })
  const signature = `${archive}.minisig`
  run('minisign', ['-S', '-s', join(args.keys, 'release.key'), '-t', `tavrune ${NEW_VERSION} linux-x86_64`,
    '-m', archive, '-x', signature])
  return { path: archive, size: statSync(archive).size, signature: readFileSync(signature) }
}

async function startServer(pkg) {
  const base = `https://127.0.0.1:${args.port}`
  const manifest = JSON.stringify({
    version: NEW_VERSION,
    platforms: { 'linux-x86_64': { url: `${base}/package.tar.gz`, signature: pkg.signature.toString('base64') } },
  })
  const https = createServer(
    { key: readFileSync(join(args.keys, 'server.key')), cert: readFileSync(join(args.keys, 'server.pem')) },
    (request, response) => {
      if (request.url === '/latest.json') {
        response.writeHead(200, { 'Content-Type': 'application/json' })
        response.end(manifest)
      } else if (request.url === '/package.tar.gz') {
        response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': pkg.size })
        createReadStream(pkg.path, { highWaterMark: 1 << 20 }).pipe(response)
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
  return () =>
    new Promise((resolve) => {
      https.close(resolve)
      https.closeAllConnections()
    })
}

const rssAnonKiB = (pid) => Number(/^RssAnon:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1])

// Starts a download in the page without waiting for it: its messages and its answer are kept in
// window.__bench[channel].
const startDownload = (wd, id, channel) =>
  wd.execute(
    `const [id, channel] = arguments;
     window.__bench = window.__bench || {};
     const state = (window.__bench[channel] = { progress: 0, bytes: 0, finished: false, answer: null });
     const callback = channel + 1;
     const error = channel + 2;
     addEventListener('tavrune-ipc-reply', (event) => {
       const message = JSON.parse(event.detail);
       if (message.id === channel) {
         if (message.payload.event === 'Progress') {
           state.progress += 1;
           state.bytes += message.payload.data.chunkLength;
         } else if (message.payload.event === 'Finished') {
           state.finished = true;
         }
       } else if (message.id === callback || message.id === error) {
         state.answer = { ok: message.id === callback, value: message.payload };
       }
     });
     dispatchEvent(new CustomEvent('tavrune-ipc', { cancelable: true, detail: JSON.stringify(
       { cmd: 'plugin:updater|download_and_install', callback, error, payload: { update: id, onEvent: channel } }) }));`,
    [id, channel],
  )

const downloadState = (wd, channel) => wd.execute('return window.__bench[arguments[0]]', [channel])

let nextChannel = 5_000_000

// Checks `count` times, starts as many downloads at once and samples RssAnon until all are answered.
async function phase(wd, pid, count, pkg) {
  const ids = []
  for (let i = 0; i < count; i += 1) {
    const checked = await invoke(wd, 'plugin:updater|check')
    if (!checked.ok || checked.value === null) throw new Error(`check: ${JSON.stringify(checked)}`)
    ids.push(checked.value.id)
  }
  const before = []
  for (let i = 0; i < 50; i += 1) {
    before.push(rssAnonKiB(pid))
    await delay(20)
  }
  const level = before.sort((a, b) => a - b)[before.length >> 1]
  let peak = level
  const sampler = setInterval(() => (peak = Math.max(peak, rssAnonKiB(pid))), 20)
  const channels = []
  const began = Date.now()
  for (const id of ids) {
    const channel = (nextChannel += 10)
    channels.push(channel)
    await startDownload(wd, id, channel)
  }
  let states = []
  await waitFor('the downloads answered', async () => {
    states = await Promise.all(channels.map((c) => downloadState(wd, c)))
    return states.every((s) => s.answer !== null)
  }, PHASE_LIMIT_MS)
  clearInterval(sampler)
  const seconds = (Date.now() - began) / 1000
  for (const s of states) {
    if (!s.answer.ok) throw new Error(`a download failed: ${s.answer.value}`)
    if (s.bytes !== pkg.size) throw new Error(`progress told ${s.bytes} bytes of ${pkg.size}`)
  }
  const growth = (peak - level) / 1024
  const goal = 32 * Math.max(1, count)
  console.log(
    `${count} download(s) of ${(pkg.size / 1048576).toFixed(1)} MiB: RssAnon ${(level / 1024).toFixed(1)} MiB before, ` +
      `peak ${(peak / 1024).toFixed(1)} MiB, growth ${growth.toFixed(1)} MiB (goal < ${goal} MiB: ${growth < goal ? 'met' : 'missed'}); ` +
      `${seconds.toFixed(1)} s; Progress messages ${states.map((s) => s.progress).join(', ')}`,
  )
}

const work = mkdtempSync(join(tmpdir(), 'tavrune-update-bench-'))
let box = null
let display = null
let stopServer = null
let wd = null
try {
  const pkg = makePackage(work)
  stopServer = await startServer(pkg)
  display = await startDisplay()
  box = sandbox(args.binary, { name: 'tavrune' })
  const env = { ...process.env, ...box.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' }
  delete env.WAYLAND_DISPLAY
  wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env })
  await waitFor('the page', async () => wd.execute("return document.querySelector('.monitor-btn') !== null"))
  const pid = wd.programPid()
  await delay(3000)
  await phase(wd, pid, 1, pkg)
  if (side > 1) await phase(wd, pid, side, pkg)
} finally {
  if (wd) await wd.stop()
  if (display) display.stop()
  if (stopServer) await stopServer()
  if (box) await box.remove()
  rmSync(work, { recursive: true, force: true })
}
process.exit(0)
