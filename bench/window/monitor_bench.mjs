// What the window costs while it watches, run by hand (not by ctest):
//   dbus-run-session -- node bench/window/monitor_bench.mjs \
//     --binary build/default/bin/tavrune --tool build/default/tests/e2e/x11_window \
//     --empty build/default/bench/window/empty_web_view [--minutes 15] [--switch 60] [--idle 30] \
//     [--data disk|tmpfs]
// In one run, one after the other on one display: an empty WebKitGTK window idle (the
// reference), the program idle, the program monitoring 50 TCP targets on loopback at an interval
// of 1 s for `minutes` with the targets view and the live curve view (one target chosen) shown in
// turn for `switch` seconds each, and the program idle again after monitoring stopped. CPU time,
// PSS, USS and anonymous memory are read from /proc for every process of each program; while
// monitoring, each phase also counts the display frames that changed the page's status map and
// the probes written to the database. The figures are printed as one table against their goals.
// With `--data tmpfs` the program's data folder (its database included) is on a tmpfs: one the
// run mounts itself when it may, else a folder in /dev/shm; either is removed at the end.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { spawnSync } from 'node:child_process'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { delay, parseArgs, sandbox, startDisplay, startProcess, visibleWindows, waitFor } from '../../tests/e2e/harness.mjs'
import { invoke } from '../../tests/e2e/page_calls.mjs'
import { WebDriver } from '../../tests/e2e/webdriver.mjs'
import { descendants } from './processes.mjs'

const args = parseArgs(process.argv.slice(2))
const minutes = Number(args.minutes ?? 15)
const switchSeconds = Number(args.switch ?? 60)
const idleSeconds = Number(args.idle ?? 30)
const dataOn = args.data ?? 'disk'
if (dataOn !== 'disk' && dataOn !== 'tmpfs') throw new Error(`--data disk or tmpfs, not ${dataOn}`)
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
// (other WebKit programs on the machine lower it). USS (the pages only this process maps) moves
// too: a library or font page that no other process maps counts as private, and becomes shared
// once another WebKit program maps it. Anonymous memory (heap, stacks, the page's objects) is
// this process's own whatever else runs.
function memoryKiB(pid) {
  const total = { pss: 0, uss: 0, anon: 0, parts: {} }
  for (const p of processes(pid)) {
    const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8')
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1])
    const part = { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') }
    total.pss += part.pss
    total.uss += part.uss
    total.anon += part.anon
    total.parts[p.name] = part
  }
  return total
}

// The data folder on a tmpfs: mounted in a folder of our own when we may (as root), else a folder
// in /dev/shm. Removed when the run ends, also when it fails.
function tmpfsFolder() {
  const mounted = mkdtempSync(join(tmpdir(), 'tavrune-bench-tmpfs-'))
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=1g,mode=0700', 'tavrune-bench', mounted]).status === 0) {
    return {
      path: mounted,
      kind: `a tmpfs mounted on ${mounted}`,
      remove() {
        // Lazily: a web process that is still ending may hold a file open.
        spawnSync('umount', ['--lazy', mounted])
        rmSync(mounted, { recursive: true, force: true })
      },
    }
  }
  rmSync(mounted, { recursive: true, force: true })
  const shm = mkdtempSync('/dev/shm/tavrune-bench-')
  return { path: shm, kind: `a folder in /dev/shm (${shm})`, remove: () => rmSync(shm, { recursive: true, force: true }) }
}
const tmpfs = dataOn === 'tmpfs' ? tmpfsFolder() : null
if (tmpfs) {
  process.on('exit', () => tmpfs.remove())
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130))
}

// Probes the program has written to its database so far (the rows' ids only grow).
function probesWritten(database) {
  const out = spawnSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', database, 'SELECT coalesce(max(id), 0) FROM probe_results'], {
    encoding: 'utf8',
  })
  if (out.status !== 0) throw new Error(`sqlite3: ${out.stderr}`)
  return Number(out.stdout.trim())
}

// Counts, in the page, the display frames in which the status map took a change: every frame
// callback is told its frame's time, and a status entry (a value with "fail_count") set into a
// map during a frame callback counts that frame once. The map's pending changes are staged
// outside frames, so only their application at a frame counts.
const COUNT_FRAMES = `
  if (!window.__benchFrames) {
    const counter = (window.__benchFrames = { frames: 0, last: null, now: null });
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) =>
      request((time) => {
        counter.now = time;
        try { callback(time) } finally { counter.now = null }
      });
    const set = Map.prototype.set;
    Map.prototype.set = function (key, value) {
      if (counter.now !== null && counter.last !== counter.now && value !== null && typeof value === 'object' && 'fail_count' in value) {
        counter.last = counter.now;
        counter.frames += 1;
      }
      return set.call(this, key, value);
    };
  }`

const mib = (kib) => (kib / 1024).toFixed(1)
const pct = (cores) => `${(cores * 100).toFixed(2)} %`
// The lowest to the highest of `list`, with its median.
const rangeText = (list, digits = 1, unit = '') => {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted.length === 0 ? '-' : `${sorted[0].toFixed(digits)}-${sorted.at(-1).toFixed(digits)}${unit} (median ${sorted[Math.floor(sorted.length / 2)].toFixed(digits)})`
}
const coresText = (list) => rangeText(list, 3, ' cores')
const line = (cores) => Object.entries(cores).map(([name, value]) => `${name} ${pct(value)}`).join(', ')
const memLine = (memory) =>
  `PSS ${mib(memory.pss)} MiB, USS ${mib(memory.uss)} MiB, anonymous ${mib(memory.anon)} MiB (PSS/USS/anonymous: ` +
  Object.entries(memory.parts).map(([name, m]) => `${name} ${mib(m.pss)}/${mib(m.uss)}/${mib(m.anon)}`).join(', ') + ')'
const webMemText = (memory) => {
  const web = memory.parts.web ?? { pss: 0, anon: 0 }
  return `PSS ${mib(memory.pss)} MiB, anonymous ${mib(memory.anon)} MiB (web process ${mib(web.pss)} / ${mib(web.anon)})`
}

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
if (tmpfs) box.env.XDG_DATA_HOME = tmpfs.path
const database = join(box.env.XDG_DATA_HOME, 'com.vexlo.tavrune', 'tavrune.db')
console.log(`data folder on ${tmpfs ? tmpfs.kind : `the disk (${box.env.XDG_DATA_HOME})`}`)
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
await wd.execute(COUNT_FRAMES)
const framesCounted = () => wd.execute('return window.__benchFrames.frames')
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
const framesByView = { targets: [], graphs: [] }
const probesByView = { targets: [], graphs: [] }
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
  const framesBefore = await framesCounted()
  const probesBefore = probesWritten(database)
  const phaseStarted = process.hrtime.bigint()
  const cores = await cpuOver(pid, seconds)
  const framesAfter = await framesCounted()
  const probesAfter = probesWritten(database)
  const wall = Number(process.hrtime.bigint() - phaseStarted) / 1e9
  const framesPerSecond = (framesAfter - framesBefore) / wall
  const probesPerSecond = (probesAfter - probesBefore) / wall
  cpuByView[view].push(cores.web ?? 0)
  mainByView[view].push(cores.main ?? 0)
  framesByView[view].push(framesPerSecond)
  probesByView[view].push(probesPerSecond)
  monitoredMemory = memoryKiB(pid)
  if (monitoredMemory.pss > memoryPeak.pss) memoryPeak = monitoredMemory
  const at = ((Date.now() - started) / 1000).toFixed(0)
  console.log(
    `${at} s ${view}: CPU ${line(cores)}; ${framesPerSecond.toFixed(1)} frames with a change/s, ` +
      `${probesPerSecond.toFixed(1)} probes/s; ${memLine(monitoredMemory)}`,
  )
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
const dataText = tmpfs ? 'data folder on tmpfs' : 'data folder on disk'
console.log(`| figure | measured (${minutes} min, views switched every ${switchSeconds} s, ${dataText}) | goal |`)
console.log('|---|---|---|')
console.log(`| web process CPU, targets view shown | ${coresText(cpuByView.targets)} | ≤ 0.05 core |`)
console.log(`| web process CPU, live curve view shown | ${coresText(cpuByView.graphs)} | ≤ 0.1 core |`)
console.log(`| main process CPU while monitoring, targets / curve view | ${coresText(mainByView.targets)} / ${coresText(mainByView.graphs)} | - |`)
console.log(`| display frames with a status change per second, targets / curve view | ${rangeText(framesByView.targets)} / ${rangeText(framesByView.graphs)} | - |`)
console.log(`| probes per second, targets / curve view | ${rangeText(probesByView.targets)} / ${rangeText(probesByView.graphs)} | - |`)
console.log(
  `| memory idle / at the end of monitoring / idle after | ${webMemText(idleMemory)} / ${webMemText(monitoredMemory)} / ` +
    `${webMemText(afterMemory)} | - |`,
)
console.log(
  `| idle, not monitoring (web process + main process) | ${pct(idleCpu.web ?? 0)} + ${pct(idleCpu.main ?? 0)}; ` +
    `after monitoring ${pct(afterCpu.web ?? 0)} + ${pct(afterCpu.main ?? 0)} | ≤ 0.5 % in all, as an empty WebKitGTK window ` +
    `(${pct(emptyCpu.web ?? 0)} + ${pct(emptyCpu.main ?? 0)}) |`,
)
console.log(
  `| whole-program PSS after ${minutes} min of monitoring, against the same program idle | ${mib(monitoredMemory.pss)} MiB ` +
    `against ${mib(idleMemory.pss)} (${ratio(monitoredMemory.pss, idleMemory.pss)}×; peak ${mib(memoryPeak.pss)}; USS ` +
    `${ratio(monitoredMemory.uss, idleMemory.uss)}×; anonymous ${ratio(monitoredMemory.anon, idleMemory.anon)}×) | ≤ 1.3× |`,
)
console.log(
  `| whole-program PSS idle, against an empty WebKitGTK window in the same run | ${mib(idleMemory.pss)} MiB against ` +
    `${mib(emptyMemory.pss)} (${ratio(idleMemory.pss, emptyMemory.pss)}×; USS ${mib(idleMemory.uss)} against ` +
    `${mib(emptyMemory.uss)}, ${ratio(idleMemory.uss, emptyMemory.uss)}×; anonymous ${mib(idleMemory.anon)} against ` +
    `${mib(emptyMemory.anon)}, ${ratio(idleMemory.anon, emptyMemory.anon)}×) | ≤ 1.2× |`,
)
process.exit(0)
