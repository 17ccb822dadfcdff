// Whole-program measurements of the window, run by hand (not by ctest):
//   dbus-run-session -- node bench/window/window_bench.mjs \
//     --binary build/default/bin/tavrune --tool build/default/tests/e2e/x11_window \
//     --empty build/default/bench/window/empty_web_view
// 1. start to "setup: done OK" (goal: within 200 ms, not counting the web process), median of 10;
// 2. PSS of the program with its WebKit processes, idle and with 50 targets monitored, against
//    an empty WebKitGTK window in the same run (goal: within 10 %);
// 3. the round trip of get_config from the page to the back end and back, 500 times.
import { readdirSync, readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { parseArgs, sandbox, startDisplay, startProcess, visibleWindows, waitFor } from '../../tests/e2e/harness.mjs'
import { invoke } from '../../tests/e2e/page_calls.mjs'
import { WebDriver } from '../../tests/e2e/webdriver.mjs'

const args = parseArgs(process.argv.slice(2))
const display = await startDisplay()
const baseEnv = (box) => ({ ...process.env, ...box.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' })

function descendants(pid) {
  const all = [pid]
  for (let i = 0; i < all.length; i += 1) {
    for (const task of readdirSync(`/proc/${all[i]}/task`)) {
      const children = readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim()
      if (children !== '') all.push(...children.split(/\s+/).map(Number))
    }
  }
  return all
}

function pssKiB(pid) {
  let total = 0
  for (const p of descendants(pid)) {
    const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8')
    total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1])
  }
  return total
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// 1. Start-up time.
const startTimes = []
for (let i = 0; i < 10; i += 1) {
  const box = sandbox(args.binary)
  const started = process.hrtime.bigint()
  const proc = startProcess(box.program, [], baseEnv(box))
  await waitFor('setup: done OK', () => (box.debugLog() ?? '').includes('setup: done OK'), 20000)
  startTimes.push(Number(process.hrtime.bigint() - started) / 1e6)
  process.kill(proc.pid, 'SIGTERM')
  await proc.exited
  await box.remove()
}
console.log(`start to "setup: done OK": median ${median(startTimes).toFixed(1)} ms (goal 200 ms)`)

// 2. Footprint of an empty WebKitGTK window.
const emptyBox = sandbox(args.empty)
const empty = startProcess(emptyBox.program, [], baseEnv(emptyBox))
await waitFor('the empty window', () => visibleWindows(display.display, args.tool).some((w) => w.pid === empty.pid), 20000)
await new Promise((resolve) => setTimeout(resolve, 3000))
const emptyPss = pssKiB(empty.pid)
process.kill(empty.pid, 'SIGTERM')
await empty.exited
await emptyBox.remove()

// The program, idle, then with 50 targets monitored, and the command round trip.
const box = sandbox(args.binary)
const wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env: baseEnv(box) })
await waitFor('the page frame', () => wd.execute("return document.querySelector('.monitor-btn') !== null"), 20000)
await new Promise((resolve) => setTimeout(resolve, 3000))
const pid = wd.programPid()
const idlePss = pssKiB(pid)
const server = createServer((socket) => socket.destroy())
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
for (let i = 0; i < 50; i += 1) {
  const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: server.address().port, interval_secs: 1, enabled: true }
  await invoke(wd, 'add_target', { target })
}
await invoke(wd, 'start_monitoring')
await new Promise((resolve) => setTimeout(resolve, 10000))
const busyPss = pssKiB(pid)
const percent = (value) => `${(((value - emptyPss) / emptyPss) * 100).toFixed(1)} %`
console.log(`PSS empty WebKitGTK window: ${(emptyPss / 1024).toFixed(1)} MiB`)
console.log(`PSS idle: ${(idlePss / 1024).toFixed(1)} MiB (${percent(idlePss)} over the empty window; goal 10 %)`)
console.log(`PSS with 50 targets monitored: ${(busyPss / 1024).toFixed(1)} MiB (${percent(busyPss)})`)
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
