// What the window costs while it watches, run by hand (not by ctest):
//   dbus-run-session -- node bench/window/monitor_bench.mjs \
//     --binary build/default/bin/tavrune --tool build/default/tests/e2e/x11_window \
//     --empty build/default/bench/window/empty_web_view [--minutes 15] [--switch 60] [--idle 30] \
//     [--data disk|tmpfs] [--baseline OTHER_BUILD/bin/tavrune]
// In one run, one after the other on one display: an empty WebKitGTK window idle (the
// reference), the program idle, the program monitoring 50 TCP targets on loopback at an interval
// of 1 s for `minutes` with the targets view and the live curve view (one target chosen) shown in
// turn for `switch` seconds each, and the program idle again after monitoring stopped. CPU time,
// PSS, USS and anonymous memory are read from /proc for every process of each program; while
// monitoring, each phase also counts the display frames that changed the page's status map, the
// scripts the program evaluated in the page and the handler calls and answers they carried, and
// the probes written to the database. The figures are printed as one table against their goals.
// With `--baseline` a second build runs beside the first through every step, each on a display of
// its own with its own targets and data folder, measured over the same seconds, and the table
// gives the first build's CPU against the second's.
// With `--data tmpfs` the program's data folder (its database included) is on a tmpfs: one the
// run mounts itself when it may, else a folder in /dev/shm; either is removed at the end.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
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
const builds = [{ label: 'this build', binary: args.binary }]
if (args.baseline) builds.push({ label: 'baseline', binary: args.baseline })
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100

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

// Cores used by every process of each of `pids` over the same `seconds` of wall time.
async function cpuOver(pids, seconds) {
  const before = pids.map(cpuSeconds)
  const started = process.hrtime.bigint()
  await delay(seconds * 1000)
  const after = pids.map(cpuSeconds)
  const wall = Number(process.hrtime.bigint() - started) / 1e9
  return after.map((used, i) => {
    const cores = {}
    for (const name of Object.keys(used)) cores[name] = (used[name] - (before[i][name] ?? 0)) / wall
    return cores
  })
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
// Counts also the scripts the program evaluates in the page and the replies (handler calls and
// answers) they carry: each reply is a "tavrune-ipc-reply" event that the script dispatches
// while it runs, and the page's microtasks run only once the script has ended, so a reply that
// finds no microtask of the counter pending is the first of its script.
const COUNT_PAGE = `
  if (!window.__bench) {
    const counter = (window.__bench = { frames: 0, last: null, now: null, scripts: 0, replies: 0, inScript: false });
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
    addEventListener('tavrune-ipc-reply', () => {
      counter.replies += 1;
      if (!counter.inScript) {
        counter.inScript = true;
        counter.scripts += 1;
        queueMicrotask(() => { counter.inScript = false });
      }
    });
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
const each = (f) => Promise.all(builds.map(f))

// A session bus of its own for each build after the first, which keeps the bus of the run: the
// program is one instance per session bus, so a second one on the same bus would hand over to
// the first and end. Ended, by its id, when the run ends.
function startSessionBus() {
  const out = spawnSync('dbus-daemon', ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' })
  if (out.status !== 0) throw new Error(`dbus-daemon: ${out.stderr}`)
  const [address, pid] = out.stdout.trim().split('\n')
  process.on('exit', () => {
    try {
      process.kill(Number(pid), 'SIGTERM')
    } catch {
      // Already gone.
    }
  })
  return { DBUS_SESSION_BUS_ADDRESS: address }
}

// Every build on a display of its own.
for (const [i, build] of builds.entries()) {
  build.display = await startDisplay()
  build.bus = i === 0 ? {} : startSessionBus()
}
const baseEnv = (box, build) => ({ ...process.env, ...box.env, ...build.bus, DISPLAY: build.display.display, NO_AT_BRIDGE: '1' })

// 1. The reference: an empty WebKitGTK window, idle.
const emptyBox = sandbox(args.empty)
const empty = startProcess(emptyBox.program, [], baseEnv(emptyBox, builds[0]))
await waitFor('the empty window', () => visibleWindows(builds[0].display.display, args.tool).some((w) => w.pid === empty.pid), 20000)
await delay(5000)
const [emptyCpu] = await cpuOver([empty.pid], idleSeconds)
const emptyMemory = memoryKiB(empty.pid)
console.log(`empty window idle: CPU ${line(emptyCpu)}; ${memLine(emptyMemory)}`)
process.kill(empty.pid, 'SIGTERM')
await empty.exited
await emptyBox.remove()

// 2. The programs, idle, on their targets view.
for (const [i, build] of builds.entries()) {
  build.box = sandbox(build.binary)
  if (tmpfs) {
    build.box.env.XDG_DATA_HOME = join(tmpfs.path, String(i))
    mkdirSync(build.box.env.XDG_DATA_HOME)
  }
  build.database = join(build.box.env.XDG_DATA_HOME, 'com.vexlo.tavrune', 'tavrune.db')
  console.log(`${build.label} (${build.binary}): data folder on ${tmpfs ? tmpfs.kind : 'the disk'} (${build.box.env.XDG_DATA_HOME})`)
  build.wd = await WebDriver.start({ binary: build.box.program, args: ['--automation'], env: baseEnv(build.box, build) })
  await waitFor('the page frame', () => build.wd.execute("return document.querySelector('.monitor-btn') !== null"), 20000)
  build.pid = build.wd.programPid()
}
const pids = builds.map((b) => b.pid)
await delay(5000)
const idleCpu = await cpuOver(pids, idleSeconds)
const idleMemory = pids.map(memoryKiB)
builds.forEach((b, i) => console.log(`${b.label} idle: CPU ${line(idleCpu[i])}; ${memLine(idleMemory[i])}`))

// 3. Monitoring, the two views in turn.
const server = createServer((socket) => socket.destroy())
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const nav = async (wd, label) => {
  const found = await wd.execute(
    `const b = [...document.querySelectorAll('.nav-item')].find((n) => n.textContent.includes(arguments[0])); if (b) b.click(); return !!b`,
    [label],
  )
  if (!found) throw new Error(`no navigation button ${label}`)
}
await each(async ({ wd }) => {
  for (let i = 0; i < TARGETS; i += 1) {
    const target = { id: '', address: '127.0.0.1', probe_type: 'tcp', port: server.address().port, interval_secs: 1, enabled: true }
    const added = await invoke(wd, 'add_target', { target })
    if (!added.ok) throw new Error(`add_target: ${added.value}`)
  }
  // The targets view reads its configuration copy again when the page is reloaded.
  await wd.execute('location.reload()')
  await waitFor('the page frame again', () => wd.execute(`return document.querySelectorAll('.target-list tbody tr').length === ${TARGETS}`), 20000)
  await wd.execute(COUNT_PAGE)
})
await each(async ({ wd }) => {
  await wd.execute("document.querySelector('.monitor-btn').click()")
  await waitFor('monitoring', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') !== null"), 10000)
})
await each(({ wd }) =>
  waitFor('a status for every target', () => wd.execute(`return document.querySelectorAll('.graphs-view .target-select option').length === ${TARGETS + 1}`), 30000),
)
const pageCounts = (wd) => wd.execute('const c = window.__bench; return { frames: c.frames, scripts: c.scripts, replies: c.replies }')

for (const build of builds) {
  build.byView = {}
  for (const view of ['targets', 'graphs']) build.byView[view] = { web: [], main: [], frames: [], scripts: [], replies: [], probes: [] }
  build.peak = { pss: 0 }
}
// The first build's CPU over the second's in the same phase.
const ratios = { targets: { web: [], main: [] }, graphs: { web: [], main: [] } }
const started = Date.now()
let chosen = false
for (let phase = 0; (Date.now() - started) / 1000 < minutes * 60 - 1; phase += 1) {
  const view = phase % 2 === 0 ? 'targets' : 'graphs'
  await each(async ({ wd }) => {
    await nav(wd, view === 'targets' ? '目标监控' : '实时曲线')
    if (view === 'graphs' && !chosen) {
      // The user picks the first target in the choice list.
      await wd.execute(
        `const s = document.querySelector('.target-select'); s.value = s.options[1].value; s.dispatchEvent(new Event('change'))`,
      )
    }
  })
  if (view === 'graphs') chosen = true
  const left = minutes * 60 - (Date.now() - started) / 1000
  const seconds = Math.max(1, Math.min(switchSeconds, left))
  const countsBefore = await each((b) => pageCounts(b.wd))
  const probesBefore = builds.map((b) => probesWritten(b.database))
  const phaseStarted = process.hrtime.bigint()
  const cores = await cpuOver(pids, seconds)
  const countsAfter = await each((b) => pageCounts(b.wd))
  const probesAfter = builds.map((b) => probesWritten(b.database))
  const wall = Number(process.hrtime.bigint() - phaseStarted) / 1e9
  const at = ((Date.now() - started) / 1000).toFixed(0)
  builds.forEach((build, i) => {
    const perSecond = (name) => (countsAfter[i][name] - countsBefore[i][name]) / wall
    const figures = build.byView[view]
    figures.web.push(cores[i].web ?? 0)
    figures.main.push(cores[i].main ?? 0)
    figures.frames.push(perSecond('frames'))
    figures.scripts.push(perSecond('scripts'))
    figures.replies.push(perSecond('replies'))
    figures.probes.push((probesAfter[i] - probesBefore[i]) / wall)
    build.monitored = memoryKiB(build.pid)
    if (build.monitored.pss > build.peak.pss) build.peak = build.monitored
    console.log(
      `${at} s ${view}, ${build.label}: CPU ${line(cores[i])}; ${figures.frames.at(-1).toFixed(1)} frames with a change/s, ` +
        `${figures.scripts.at(-1).toFixed(1)} scripts/s (${figures.replies.at(-1).toFixed(1)} replies/s), ` +
        `${figures.probes.at(-1).toFixed(1)} probes/s; ${memLine(build.monitored)}`,
    )
  })
  if (builds.length === 2) {
    ratios[view].web.push((cores[0].web ?? 0) / (cores[1].web ?? 0))
    ratios[view].main.push((cores[0].main ?? 0) / (cores[1].main ?? 0))
  }
}

// 4. Idle again: monitoring stopped, the targets view shown.
await each(async ({ wd }) => {
  await wd.execute("document.querySelector('.monitor-btn').click()")
  await waitFor('monitoring stopped', () => wd.execute("return document.querySelector('.monitor-btn.monitoring') === null"), 10000)
  await nav(wd, '目标监控')
})
await delay(5000)
const afterCpu = await cpuOver(pids, idleSeconds)
const afterMemory = pids.map(memoryKiB)
builds.forEach((b, i) => console.log(`${b.label} idle after monitoring: CPU ${line(afterCpu[i])}; ${memLine(afterMemory[i])}`))
server.close()
await each(async (b) => {
  await b.wd.stop()
  await b.box.remove()
  b.display.stop()
})

const ratio = (a, b) => (a / b).toFixed(2)
const dataText = tmpfs ? 'data folder on tmpfs' : 'data folder on disk'
for (const [i, build] of builds.entries()) {
  const v = build.byView
  const idle = idleMemory[i]
  const monitored = build.monitored
  console.log('')
  console.log(`| figure | ${build.label}: measured (${minutes} min, views switched every ${switchSeconds} s, ${dataText}) | goal |`)
  console.log('|---|---|---|')
  console.log(`| web process CPU, targets view shown | ${coresText(v.targets.web)} | ≤ 0.05 core |`)
  console.log(`| web process CPU, live curve view shown | ${coresText(v.graphs.web)} | ≤ 0.05 core |`)
  console.log(`| main process CPU while monitoring, targets / curve view | ${coresText(v.targets.main)} / ${coresText(v.graphs.main)} | ≤ 0.05 core |`)
  console.log(`| display frames with a status change per second, targets / curve view | ${rangeText(v.targets.frames)} / ${rangeText(v.graphs.frames)} | - |`)
  console.log(`| scripts evaluated in the page per second, targets / curve view | ${rangeText(v.targets.scripts)} / ${rangeText(v.graphs.scripts)} | - |`)
  console.log(`| replies (handler calls and answers) per second, targets / curve view | ${rangeText(v.targets.replies)} / ${rangeText(v.graphs.replies)} | - |`)
  console.log(`| probes per second, targets / curve view | ${rangeText(v.targets.probes)} / ${rangeText(v.graphs.probes)} | - |`)
  console.log(
    `| memory idle / at the end of monitoring / idle after | ${webMemText(idle)} / ${webMemText(monitored)} / ` +
      `${webMemText(afterMemory[i])} | - |`,
  )
  console.log(
    `| idle, not monitoring (web process + main process) | ${pct(idleCpu[i].web ?? 0)} + ${pct(idleCpu[i].main ?? 0)}; ` +
      `after monitoring ${pct(afterCpu[i].web ?? 0)} + ${pct(afterCpu[i].main ?? 0)} | ≤ 0.5 % in all, as an empty WebKitGTK window ` +
      `(${pct(emptyCpu.web ?? 0)} + ${pct(emptyCpu.main ?? 0)}) |`,
  )
  console.log(
    `| whole-program PSS after ${minutes} min of monitoring, against the same program idle | ${mib(monitored.pss)} MiB ` +
      `against ${mib(idle.pss)} (${ratio(monitored.pss, idle.pss)}×; peak ${mib(build.peak.pss)}; USS ` +
      `${ratio(monitored.uss, idle.uss)}×; anonymous ${ratio(monitored.anon, idle.anon)}×) | ≤ 1.3× |`,
  )
  console.log(
    `| whole-program PSS idle, against an empty WebKitGTK window in the same run | ${mib(idle.pss)} MiB against ` +
      `${mib(emptyMemory.pss)} (${ratio(idle.pss, emptyMemory.pss)}×; USS ${mib(idle.uss)} against ` +
      `${mib(emptyMemory.uss)}, ${ratio(idle.uss, emptyMemory.uss)}×; anonymous ${mib(idle.anon)} against ` +
      `${mib(emptyMemory.anon)}, ${ratio(idle.anon, emptyMemory.anon)}×) | ≤ 1.2× |`,
  )
}
if (builds.length === 2) {
  console.log('')
  console.log(`| ${builds[0].label} against ${builds[1].label}, the same phases | targets view | curve view | goal |`)
  console.log('|---|---|---|---|')
  console.log(`| web process CPU | ${rangeText(ratios.targets.web, 2, '×')} | ${rangeText(ratios.graphs.web, 2, '×')} | ≤ 0.65× |`)
  console.log(`| main process CPU | ${rangeText(ratios.targets.main, 2, '×')} | ${rangeText(ratios.graphs.main, 2, '×')} | - |`)
}
process.exit(0)
