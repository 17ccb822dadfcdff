// The program's process life, started directly as a user starts it.
// Usage: node process.mjs --case NAME --binary PATH --tool PATH --watcher PATH
// Each case runs on its own session bus (the caller wraps it in dbus-run-session).
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  assert,
  assertEqual,
  DEADLINE,
  lineProcess,
  parseArgs,
  Report,
  runCase,
  sandbox,
  startDisplay,
  TITLE,
  startProcess,
  visibleWindows,
  waitFor,
  watchdog,
} from './harness.mjs'

const args = parseArgs(process.argv.slice(2))
const report = new Report()
const RUN_LINES = ['run: start', 'run: webview user dir applied']
const SETUP_LINES = [
  'setup: start',
  'setup: tracing init',
  'setup: config loaded',
  'setup: sqlite opened',
  'setup: tray built',
  'setup: done OK',
]

const guard = watchdog()

const logLines = (box) => (box.debugLog() ?? '').split('\n').slice(0, -1)

function environment(box, display, extra = {}) {
  const env = { ...process.env, ...box.env, NO_COLOR: '1', NO_AT_BRIDGE: '1', TAVRUNE_LOG: 'info', ...extra }
  delete env.WAYLAND_DISPLAY
  if (display) env.DISPLAY = display.display
  else delete env.DISPLAY
  return env
}

// Starts the program and waits until its setup is done and its window is shown.
async function startProgram(box, display, extra) {
  const proc = startProcess(box.program, [], environment(box, display, extra), { cwd: box.folder })
  await waitFor('setup: done OK', () => logLines(box).includes('setup: done OK'), DEADLINE.start)
  const window = await waitFor('the window', () => visibleWindows(display.display, args.tool).find((w) => w.pid === proc.pid))
  return { proc, window }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

function windowState(display, id) {
  return visibleWindows(display.display, args.tool).some((w) => w.id === id) ? 'visible' : 'hidden'
}

const cases = {
  // An ordinary start, closing the window, a second start, and the system's quit message, on a
  // desktop whose notification area shows the tray icon.
  async life() {
    const box = sandbox(args.binary)
    const display = await startDisplay()
    const watcher = lineProcess(args.watcher, [])
    await watcher.line('ready')
    const { proc, window } = await startProgram(box, display)
    await report.check('the tray icon is registered with the notification area', async () => {
      await waitFor('the tray icon registered', () => watcher.lines.some((line) => line.startsWith('item ')))
      // Once the host's signal has reached the program, closing the window hides it.
      watcher.child.stdin.write('host\n')
      await watcher.line('done')
    })
    await report.check('the debug log of an ordinary start', async () => {
      assertEqual(logLines(box), [...RUN_LINES, ...SETUP_LINES], 'lines')
      assert(existsSync(join(box.dataFolder, 'tavrune.db')), 'tavrune.db created')
      assert(!existsSync(join(box.dataFolder, 'config.json')), 'config.json written at start')
      assert(/ INFO tavrune_lib: Tavrune started\n/.test(proc.stdout), `stdout: ${proc.stdout}`)
    })
    await report.check('closing the window hides it and leaves the program running', async () => {
      startProcess(args.tool, ['close', window.id], { ...process.env, DISPLAY: display.display })
      await waitFor('the window hidden', () => windowState(display, window.id) === 'hidden')
      assert(alive(proc.pid), 'the program ended')
    })
    await report.check('a second start brings the window back and ends with 0 after its two lines', async () => {
      const second = startProcess(box.program, ['--some-option', 'a-file.txt'], environment(box, display), { cwd: box.root })
      assertEqual(await second.exitCode(DEADLINE.start), 0, 'exit code of the second start')
      await waitFor('the window shown', () => windowState(display, window.id) === 'visible')
      assertEqual(logLines(box), [...RUN_LINES, ...SETUP_LINES, ...RUN_LINES], 'lines')
      assert(alive(proc.pid), 'the first instance ended')
    })
    await report.check('SIGTERM ends the program with exit code 0', async () => {
      process.kill(proc.pid, 'SIGTERM')
      assertEqual(await proc.exitCode(), 0, 'exit code')
      assert(/ INFO tavrune_lib: Tavrune exited\n/.test(proc.stdout), `stdout: ${proc.stdout}`)
    })
    watcher.child.stdin.end()
    display.stop()
    await box.remove()
  },

  // SIGHUP and SIGINT are the system's quit message as well.
  async signals() {
    const display = await startDisplay()
    for (const signal of ['SIGHUP', 'SIGINT']) {
      await report.check(`${signal} ends the program with exit code 0`, async () => {
        const box = sandbox(args.binary)
        const { proc } = await startProgram(box, display)
        process.kill(proc.pid, signal)
        assertEqual(await proc.exitCode(), 0, 'exit code')
        await box.remove()
      })
    }
    display.stop()
  },

  // Data folders that cannot hold the files: the setup still ends with "setup: done OK".
  async folders() {
    const display = await startDisplay()
    const table = [
      [
        'a plain file named tavrune-data beside the program',
        (box) => writeFileSync(join(box.folder, 'tavrune-data'), 'not a folder'),
        (box) => {
          assert(statSync(join(box.folder, 'tavrune-data')).isFile(), 'the file was replaced')
          // The web view keeps its default profile there; the data files are not moved there.
          assert(!existsSync(join(box.dataFolder, 'tavrune.db')), 'the per-user folder got the database')
          assert(!existsSync(join(box.folder, 'webview')), 'a profile folder beside the program')
        },
      ],
      [
        'a folder named tavrune.db in the data folder',
        (box) => mkdirSync(join(box.dataFolder, 'tavrune.db'), { recursive: true }),
        (box) => assert(statSync(join(box.dataFolder, 'tavrune.db')).isDirectory(), 'the folder was replaced'),
      ],
    ]
    for (const [name, prepare, verify] of table) {
      await report.check(name, async () => {
        const box = sandbox(args.binary)
        prepare(box)
        const { proc } = await startProgram(box, display)
        try {
          assertEqual(logLines(box), [...RUN_LINES, ...SETUP_LINES], 'lines')
          verify(box)
        } finally {
          process.kill(proc.pid, 'SIGTERM')
          assertEqual(await proc.exitCode(), 0, 'exit code')
          await box.remove()
        }
      })
    }
    display.stop()
  },

  // Without a display the first instance's build fails: one line that names the display tried,
  // the error on standard error, exit code 0, nothing shown.
  async 'build-error'() {
    const table = [
      ['no display named', {}, ''],
      ['DISPLAY names one that is not there', { DISPLAY: ':987' }, ':987'],
      ['WAYLAND_DISPLAY alone names one that is not there', { WAYLAND_DISPLAY: 'tavrune-none-987' }, 'tavrune-none-987'],
    ]
    for (const [name, extra, tried] of table) {
      await report.check(`${name}: one BUILD ERROR line, standard error told, exit code 0`, async () => {
        const box = sandbox(args.binary)
        const proc = startProcess(box.program, [], { ...environment(box, null), ...extra })
        assertEqual(await proc.exitCode(DEADLINE.start), 0, 'exit code')
        const lines = logLines(box)
        assertEqual(lines.slice(0, 2), RUN_LINES, 'run lines')
        assertEqual(lines.length, 3, `lines: ${JSON.stringify(lines)}`)
        assertEqual(lines[2], `BUILD ERROR: cannot open display: ${tried}`, 'the build error')
        assertEqual(proc.stderr, `tavrune: cannot open display: ${tried}\n`, 'standard error')
        assertEqual(proc.stdout, '', 'standard output')
        await box.remove()
      })
    }
  },
}

await runCase(cases, args.case, report, guard)
