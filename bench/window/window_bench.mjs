// Whole-program measurements of the window, run by hand (not by ctest):
//   dbus-run-session -- node bench/window/window_bench.mjs \
//     --binary build/default/bin/tavrune --tool build/default/tests/e2e/x11_window \
//     --empty build/default/bench/window/empty_web_view
// 1. start to "setup: done OK" (goal: within 200 ms, not counting the web process), and start to
//    the window on the display against the same for an empty WebKitGTK window, medians of 10
//    rounds that alternate the two;
// 2. PSS (and USS) of the program with its WebKit processes, idle and with 50 targets monitored,
//    against an empty WebKitGTK window in the same run (goal: within 10 %);
// 3. the round trip of get_config from the page to the back end and back, 500 times.
import { readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { delay, parseArgs, sandbox, startDisplay, startProcess, visibleWindows, waitFor } from '../../tests/e2e/harness.mjs'
import { invoke } from '../../tests/e2e/page_calls.mjs'
import { WebDriver } from '../../tests/e2e/webdriver.mjs'
import { descendants } from './processes.mjs'

const args = parseArgs(process.argv.slice(2))
const display = await startDisplay()
const baseEnv = (box) => ({ ...process.env, ...box.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' })

// PSS shares each page among the processes that map it, also processes outside the measurement
// (other WebKit processes on the machine lower it); USS (private pages only) does not depend on them.
function memoryKiB(pid) {
  const total = { pss: 0, uss: 0, parts: [] }
  for (const p of descendants(pid)) {
    const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8')
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1])
    const uss = field('Private_Clean') + field('Private_Dirty')
    total.pss += field('Pss')
    total.uss += uss
    total.parts.push(`${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(uss / 1024).toFixed(1)}`)
  }
  return total
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// Milliseconds from `started` until `probe` holds, polled every few milliseconds.
async function timeUntil(what, started, probe, ms = 20000) {
  const end = Date.now() + ms
  for (;;) {
    if (probe()) return Number(process.hrtime.bigint() - started) / 1e6
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await delay(2)
  }
}

const shown = (proc) => visibleWindows(display.display, args.tool).some((w) => w.pid === proc.pid)

// 1. Start-up time, the program's and the empty window's in turn.
const setupTimes = []
const windowTimes = []
const emptyTimes = []
for (let i = 0; i < 10; i += 1) {
  const emptyRound = sandbox(args.empty)
  let started = process.hrtime.bigint()
  const bare = startProcess(emptyRound.program, [], baseEnv(emptyRound))
  emptyTimes.push(await timeUntil('the empty window', started, () => shown(bare)))
  process.kill(bare.pid, 'SIGTERM')
  await bare.exited
  await emptyRound.remove()

  const box = sandbox(args.binary)
  started = process.hrtime.bigint()
  const proc = startProcess(box.program, [], baseEnv(box))
  const setUp = () => (box.debugLog() ?? '').includes('setup: done OK')
  let setupTime
  windowTimes.push(
    await timeUntil('the window', started, () => {
      if (setupTime === undefined && setUp()) setupTime = Number(process.hrtime.bigint() - started) / 1e6
      return shown(proc)
    }),
  )
  setupTimes.push(setupTime ?? (await timeUntil('setup: done OK', started, setUp)))
  process.kill(proc.pid, 'SIGTERM')
  await proc.exited
  await box.remove()
}
const windowMedian = median(windowTimes)
const emptyMedian = median(emptyTimes)
console.log(`start to "setup: done OK": median ${median(setupTimes).toFixed(1)} ms (goal 200 ms)`)
console.log(
  `start to the window shown: median ${windowMedian.toFixed(1)} ms; empty WebKitGTK window ` +
    `${emptyMedian.toFixed(1)} ms; ratio ${(windowMedian / emptyMedian).toFixed(2)}`,
)

// 2. Footprint of an empty WebKitGTK window.
const emptyBox = sandbox(args.empty)
const empty = startProcess(emptyBox.program, [], baseEnv(emptyBox))
await waitFor('the empty window', () => visibleWindows(display.display, args.tool).some((w) => w.pid === empty.pid), 20000)
await new Promise((resolve) => setTimeout(resolve, 3000))
const emptyMemory = memoryKiB(empty.pid)
process.kill(empty.pid, 'SIGTERM')
await empty.exited
await emptyBox.remove()

// The program, idle, then with 50 targets monitored, and the command round trip.
const box = sandbox(args.binary)
const wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env: baseEnv(box) })
await waitFor('the page frame', () => wd.execute("return document.querySelector('.monitor-btn') !== null"), 20000)
await new Promise((resolve) => setTimeout(resolve, 3000))
const pid = wd.programPid()
const idleMemory = memoryKiB(pid)
const server = createServer((socket) => socket.destroy())
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
for (let i = 0; i < 50; i += 1) {
  const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: server.address().port, interval_secs: 1, enabled: true }
  await invoke(wd, 'add_target', { target })
}
await invoke(wd, 'start_monitoring')
await new Promise((resolve) => setTimeout(resolve, 10000))
const busyMemory = memoryKiB(pid)
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`
const versus = (memory, kind) => `${mib(memory[kind])}, ratio ${(memory[kind] / emptyMemory[kind]).toFixed(3)}`
for (const kind of ['pss', 'uss']) {
  const name = kind.toUpperCase()
  console.log(`${name} empty WebKitGTK window: ${mib(emptyMemory[kind])}`)
  console.log(`${name} idle: ${versus(idleMemory, kind)} (goal: ratio 1.10 at most)`)
  console.log(`${name} with 50 targets monitored: ${versus(busyMemory, kind)}`)
}
console.log(`USS by process (MiB), empty window: ${emptyMemory.parts.join(', ')}`)
console.log(`USS by process (MiB), idle: ${idleMemory.parts.join(', ')}`)
console.log(`USS by process (MiB), 50 targets monitored: ${busyMemory.parts.join(', ')}`)
await invoke(wd, 'stop_monitoring')

const trip = await wd.executeAsync(
  `const done = arguments[0];
   const once = (i) => new Promise((resolve) => {
     const callback = 8000000 + i * 2;
     const onReply = (e) => { if (JSON.parse(e.detail).id === callback) { removeEventListener('tavrune-ipc-reply', onReply); resolve(); } };
     addEventListener('tavrune-ipc-reply', onReply);
     dispatchEvent(new CustomEvent('tavrune-ipc', { cancelable: true,
       detail: JSON.stringify({ cmd: 'get_config', callback, error: callback + 1, payload: {} }) }));
   });
   (async () => {
     const times = [];
     for (let i = 0; i < 500; i += 1) { const t = performance.now(); await once(i); times.push(performance.now() - t); }
     times.sort((a, b) => a - b);
     done({ median: times[250], p99: times[495] });
   })();`,
  [],
  120000,
)
console.log(`get_config round trip: median ${trip.median.toFixed(2)} ms, 99th percentile ${trip.p99.toFixed(2)} ms`)
server.close()
await wd.stop()
await box.remove()
display.stop()
process.exit(0)
