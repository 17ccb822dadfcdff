// What the window costs while it watches, run by hand (not by ctest):
//   dbus-run-session -- node bench/window/monitor_bench.mjs \
//     --binary build/default/bin/tavrune --tool build/default/tests/e2e/x11_window \
//     --empty build/default/bench/window/empty_web_view [--minutes 15] [--switch 60] [--idle 30]
// In one run, one after the other on one display: an empty WebKitGTK window idle (the
// reference), the program idle, the program monitoring 50 TCP targets on loopback at an interval
// of 1 s for `minutes` with the targets view and the live curve view (one target chosen) shown in
// turn for `switch` seconds each, and the program idle again after monitoring stopped. CPU time
// and PSS/USS are read from /proc for every process of each program; the figures are printed as
// one table against their goals.
import { readFileSync } from 'node:fs'
import { spawnSync } from 'node:child_process'
import { createServer } from 'node:net'
import { delay, parseArgs, sandbox, startDisplay, startProcess, visibleWindows, waitFor } from '../../tests/e2e/harness.mjs'
import { invoke } from '../../tests/e2e/page_calls.mjs'
import { WebDriver } from '../../tests/e2e/webdriver.mjs'
import { descendants } from './processes.mjs'

const args = parseArgs(process.argv.slice(2))
const minutes = Number(args.minutes ?? 15)
const switchSeconds = Number(args.switch ?? 60)
const idleSeconds = Number(args.idle ?? 30)
const TARGETS = 50
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100

const display = await startDisplay()
const baseEnv = (box) => ({ ...process.env, ...box.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' })

// "WebKitWebProces" (the kernel keeps 15 characters) is "web", "WebKitNetworkPr" is "network".
const shortName = (comm) => ({ WebKitWebProces: 'web', WebKitNetworkPr: 'network' })[comm] ?? comm

// Processes by their short name: the program itself is "main".
function processes(pid) {
  return descendants(pid).map((p) => ({
    pid: p,
    name: p === pid ? 'main' : shortName(readFileSync(`/proc/${p}/comm`, 'utf8').trim()),
  }))
}

// CPU seconds (user + system, all threads) of every process, by name.
function cpuSeconds(pid) {
  const out = {}
  for (const p of processes(pid)) {
    const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8')
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    out[p.name] = (out[p.name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / ticksPerSecond
  }
  return out
}

// Cores used by every process over `seconds` of wall time.
async function cpuOver(pid, seconds) {
  const before = cpuSeconds(pid)
  const started = process.hrtime.bigint()
  await delay(seconds * 1000)
  const after = cpuSeconds(pid)
  const wall = Number(process.hrtime.bigint() - started) / 1e9
  const cores = {}
  for (const name of Object.keys(after)) cores[name] = (after[name] - (before[name] ?? 0)) / wall
  return cores
}

// PSS shares each page among the processes that map it, also processes outside the measurement
// (other WebKit programs on the machine lower it); USS (private pages only) does not depend on them.
function memoryKiB(pid) {
  const total = { pss: 0, uss: 0, parts: {} }
  for (const p of processes(pid)) {
    const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8')
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1])
    const uss = field('Private_Clean') + field('Private_Dirty')
    total.pss += field('Pss')
    total.uss += uss
    total.parts[p.name] = { pss: field('Pss'), uss }
  }
  return total
}

const mib = (kib) => (kib / 1024).toFixed(1)
const pct = (cores) => `${(cores * 100).toFixed(2)} %`
const coresText = (list) => {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted.length === 0 ? '-' : `${sorted[0].toFixed(3)}-${sorted.at(-1).toFixed(3)} cores (median ${sorted[Math.floor(sorted.length / 2)].toFixed(3)})`
}
const line = (cores) => Object.entries(cores).map(([name, value]) => `${name} ${pct(value)}`).join(', ')
const memLine = (memory) =>
  `PSS ${mib(memory.pss)} MiB, USS ${mib(memory.uss)} MiB (` +
  Object.entries(memory.parts).map(([name, m]) => `${name} ${mib(m.pss)}/${mib(m.uss)}`).join(', ') + ')'

// 1. The reference: an empty WebKitGTK window, idle.
const emptyBox = sandbox(args.empty)
const empty = startProcess(emptyBox.program, [], baseEnv(emptyBox))
await waitFor('the empty window', () => visibleWindows(display.display, args.tool).some((w) => w.pid === empty.pid), 20000)
await delay(5000)
const emptyCpu = await cpuOver(empty.pid, idleSeconds)
const emptyMemory = memoryKiB(empty.pid)
console.log(`empty window idle: CPU ${line(emptyCpu)}; ${memLine(emptyMemory)}`)
process.kill(empty.pid, 'SIGTERM')
await empty.exited
await emptyBox.remove()

// 2. The program, idle, on its targets view.
const box = sandbox(args.binary)
const wd = await WebDriver.start({ binary: box.program, args: ['--automation'], env: baseEnv(box) })
await waitFor('the page frame', () => wd.execute("return document.querySelector('.monitor-btn') !== null"), 20000)
const pid = wd.programPid()
await delay(5000)
const idleCpu = await cpuOver(pid, idleSeconds)
const idleMemory = memoryKiB(pid)
console.log(`program idle: CPU ${line(idleCpu)}; ${memLine(idleMemory)}`)

// 3. Monitoring, the two views in turn.
const server = createServer((socket) => socket.destroy())
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
for (let i = 0; i < TARGETS; i += 1) {
  const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: server.address().port, interval_secs: 1, enabled: true }
  const added = await invoke(wd, 'add_target', { target })
  if (!added.ok) throw new Error(`add_target: ${added.value}`)
}
// The targets view reads its configuration copy again when the page is reloaded.
await wd.execute('location.reload()')
await waitFor('the page frame again', () => wd.execute(`return document.querySelectorAll('.target-list tbody tr').length === ${TARGETS}`), 20000)
const nav = async (label) => {
  const found = await wd.execute(
    `const b = [...document.querySelectorAll('.nav-item')].find((n) => n.textContent.includes(arguments[0])); if (b) b.click(); return !!b`,
    [label],
  )
  if (!found) throw new Error(`no navigation button ${label}`)
}
await wd.execute("document.querySelector('.monitor-btn').click()")
await waitFor('monitoring', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') !== null"), 10000)
await waitFor('a status for every target', () => wd.execute(`return document.querySelectorAll('.graphs-view .target-select option').length === ${TARGETS + 1}`), 30000)

const cpuByView = { targets: [], graphs: [] }
const mainByView = { targets: [], graphs: [] }
const started = Date.now()
let memoryPeak = { pss: 0 }
let monitoredMemory
let chosen = false
for (let phase = 0; (Date.now() - started) / 1000 < minutes * 60 - 1; phase += 1) {
  const view = phase % 2 === 0 ? 'targets' : 'graphs'
  await nav(view === 'targets' ? '目标监控' : '实时曲线')
  if (view === 'graphs' && !chosen) {
    // The user picks the first target in the choice list.
    await wd.execute(
      `const s = document.querySelector('.target-select'); s.value = s.options[1].value; s.dispatchEvent(new Event('change'))`,
    )
    chosen = true
  }
  const left = minutes * 60 - (Date.now() - started) / 1000
  const seconds = Math.max(1, Math.min(switchSeconds, left))
  const cores = await cpuOver(pid, seconds)
  cpuByView[view].push(cores.web ?? 0)
  mainByView[view].push(cores.main ?? 0)
  monitoredMemory = memoryKiB(pid)
  if (monitoredMemory.pss > memoryPeak.pss) memoryPeak = monitoredMemory
  const at = ((Date.now() - started) / 1000).toFixed(0)
  console.log(`${at} s ${view}: CPU ${line(cores)}; ${memLine(monitoredMemory)}`)
}

// 4. Idle again: monitoring stopped, the targets view shown.
await wd.execute("document.querySelector('.monitor-btn').click()")
await waitFor('monitoring stopped', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') === null"), 10000)
await nav('目标监控')
await delay(5000)
const afterCpu = await cpuOver(pid, idleSeconds)
const afterMemory = memoryKiB(pid)
console.log(`program idle after monitoring: CPU ${line(afterCpu)}; ${memLine(afterMemory)}`)
server.close()
await wd.stop()
await box.remove()
display.stop()

const ratio = (a, b) => (a / b).toFixed(2)
console.log('')
console.log(`| figure | measured (${minutes} min, views switched every ${switchSeconds} s) | goal |`)
console.log('|---|---|---|')
console.log(`| web process CPU, targets view shown | ${coresText(cpuByView.targets)} | ≤ 0.05 core |`)
console.log(`| web process CPU, live curve view shown | ${coresText(cpuByView.graphs)} | ≤ 0.1 core |`)
console.log(`| main process CPU while monitoring, targets / curve view | ${coresText(mainByView.targets)} / ${coresText(mainByView.graphs)} | - |`)
console.log(
  `| idle, not monitoring (web process + main process) | ${pct(idleCpu.web ?? 0)} + ${pct(idleCpu.main ?? 0)}; ` +
    `after monitoring ${pct(afterCpu.web ?? 0)} + ${pct(afterCpu.main ?? 0)} | ≤ 0.5 % in all, as an empty WebKitGTK window ` +
    `(${pct(emptyCpu.web ?? 0)} + ${pct(emptyCpu.main ?? 0)}) |`,
)
console.log(
  `| whole-program PSS after ${minutes} min of monitoring, against the same program idle | ${mib(monitoredMemory.pss)} MiB ` +
    `against ${mib(idleMemory.pss)} (${ratio(monitoredMemory.pss, idleMemory.pss)}×; peak ${mib(memoryPeak.pss)}; USS ` +
    `${ratio(monitoredMemory.uss, idleMemory.uss)}×) | ≤ 1.3× |`,
)
console.log(
  `| whole-program PSS idle, against an empty WebKitGTK window in the same run | ${mib(idleMemory.pss)} MiB against ` +
    `${mib(emptyMemory.pss)} (${ratio(idleMemory.pss, emptyMemory.pss)}×; USS ${mib(idleMemory.uss)} against ` +
    `${mib(emptyMemory.uss)}, ${ratio(idleMemory.uss, emptyMemory.uss)}×) | ≤ 1.2× |`,
)
process.exit(0)
