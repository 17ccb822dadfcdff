// What every end-to-end case needs: a display of its own, temporary user folders, a copy of the
// program in a folder of its own, waits on conditions with deadlines, and a small check report.
import { spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'

export function parseArgs(argv) {
  const args = {}
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i].startsWith('--')) args[argv[i].slice(2)] = argv[i + 1]
    i += 1
  }
  return args
}

// The cases read what helper programs print (gdbus writes text outside ASCII as "???" in the C
// locale): every program they start runs in a UTF-8 locale, whatever the caller's.
process.env.LC_ALL = 'C.UTF-8'

// The program's window title.
export const TITLE = '塔弗伦 Tavrune'

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// How much longer than the release build on a quiet machine a case may take. The build passes
// its own factor (--time-factor: larger for the sanitizer build); TAVRUNE_E2E_TIME_FACTOR in the
// environment overrides it.
function timeFactor() {
  const given = process.env.TAVRUNE_E2E_TIME_FACTOR || parseArgs(process.argv.slice(2))['time-factor'] || '1'
  const factor = Number(given)
  if (!(factor > 0)) throw new Error(`the time factor must be a positive number, not ${given}`)
  return factor
}
export const TIME_FACTOR = timeFactor()
export const scaled = (ms) => Math.round(ms * TIME_FACTOR)

// Deadlines by what is waited for, each many times what it takes in the release build on a quiet
// machine, stretched by the time factor.
export const DEADLINE = {
  // A program started until its set-up is done and its page is shown (about 2.5 s).
  start: scaled(30_000),
  // The program's answer to one step of a case: a window shown or hidden, a view changed, a
  // command's effect, a process ended (well under 1 s).
  step: scaled(10_000),
  // One call of a helper program (the window tool, xdotool, gdbus) or one WebDriver request.
  request: scaled(20_000),
  // A whole case; its watchdog ends it after this.
  case: scaled(240_000),
}

// Ends the script when the case is not done after `ms`; `clear()` once it is.
export function watchdog(ms = DEADLINE.case) {
  const timer = setTimeout(() => {
    console.log(`not ok - the case did not finish within ${Math.round(ms / 1000)} s`)
    process.exit(1)
  }, ms)
  return { clear: () => clearTimeout(timer) }
}

// Polls `probe` until it gives a truthy value, which it returns; fails after `ms`.
export async function waitFor(what, probe, ms = DEADLINE.step) {
  const end = Date.now() + ms
  let last
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
    } catch (error) {
      last = error
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
    await delay(50)
  }
}

export function assert(condition, message) {
  if (!condition) throw new Error(message)
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${message}: got ${a}, expected ${e}`)
}

// Runs named checks in order; a failed check is reported and the run goes on.
export class Report {
  constructor() {
    this.passed = 0
    this.failed = 0
  }
  async check(name, body) {
    try {
      await body()
      this.passed += 1
      console.log(`ok - ${name}`)
    } catch (error) {
      this.failed += 1
      console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll('\n', '\n  ')}`)
    }
  }
  finish() {
    console.log(`${this.passed} passed, ${this.failed} failed`)
    return this.failed === 0 && this.passed > 0 ? 0 : 1
  }
}

// Runs the case `name` of `cases`, reports an error that escapes it as a failed check, and ends
// the script with the report's verdict.
export async function runCase(cases, name, report, guard) {
  const chosen = cases[name]
  if (!chosen) {
    console.log(`not ok - no case ${name}`)
    process.exit(1)
  }
  try {
    await chosen()
  } catch (error) {
    await report.check('the case ran to its end', () => Promise.reject(error))
  }
  guard.clear()
  process.exit(report.finish())
}

// The X servers still running end with this script, also when a case fails half-way.
const displays = new Set()
process.on('exit', () => {
  for (const server of displays) server.kill('SIGTERM')
})

// A private X server; its number comes back through -displayfd, so parallel cases never race
// for one. It does not reset when its last client leaves (a desktop's server has other clients
// that stay): at a reset Xvfb makes its socket file again when that has gone, and then never
// listens to the next client that gets the old socket's descriptor number. A restart, where the
// old program is the last client and the new one connects, was left waiting for ever in
// XOpenDisplay that way.
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  displays.add(server)
  server.on('exit', () => displays.delete(server))
  let stderr = ''
  server.stderr.on('data', (chunk) => (stderr += chunk))
  const number = await new Promise((resolve, reject) => {
    let text = ''
    server.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) resolve(text.trim())
    })
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}: ${stderr}`)))
    setTimeout(() => reject(new Error(`Xvfb gave no display number: ${stderr}`)), DEADLINE.start).unref()
  })
  return {
    display: `:${number}`,
    pid: server.pid,
    log: () => stderr,
    stop() {
      server.kill('SIGTERM')
    },
  }
}

// A temporary home for one case: user folders, and a folder holding a copy of the program (under
// `name`, its own name by default) and of the helpers that live beside it (`reg`: the stand-in
// beside the program by default).
export function sandbox(binary, { name = basename(binary), reg = join(dirname(binary), 'reg') } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavrune-e2e-'))
  const program = join(root, 'app', name)
  mkdirSync(dirname(program), { recursive: true })
  copyFileSync(binary, program)
  spawnSync('chmod', ['+x', program])
  if (existsSync(reg)) copyFileSync(reg, join(dirname(program), 'reg'))
  const env = {
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_STATE_HOME: join(root, 'state'),
    HOME: join(root, 'home'),
  }
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true })
  return {
    root,
    program,
    folder: dirname(program),
    env,
    dataFolder: join(env.XDG_DATA_HOME, 'com.vexlo.tavrune'),
    debugLog: () => readText(join(dirname(program), 'tavrune-debug.log')),
    // The program's web processes may still be ending and writing their caches: try again
    // until the folder is gone.
    remove() {
      return waitFor('the sandbox removed', () => {
        try {
          rmSync(root, { recursive: true, force: true })
          return true
        } catch {
          return false
        }
      })
    },
  }
}

export function readText(path) {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return null
  }
}

export function readJson(path) {
  const text = readText(path)
  return text === null ? null : JSON.parse(text)
}

export function writeText(path, text) {
  writeFileSync(path, text)
}

// A started process with its output kept, and a promise of its exit code.
export function startProcess(command, args, env, options = {}) {
  const child = spawn(command, args, { env, cwd: options.cwd, stdio: ['ignore', 'pipe', 'pipe'] })
  const proc = { child, pid: child.pid, stdout: '', stderr: '', code: undefined }
  child.stdout.on('data', (chunk) => (proc.stdout += chunk))
  child.stderr.on('data', (chunk) => (proc.stderr += chunk))
  proc.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      proc.code = code === null ? `signal ${signal}` : code
      resolve(proc.code)
    })
  })
  // The exit code, once the process has ended within `ms`.
  proc.exitCode = (ms = DEADLINE.step) =>
    waitFor(`${basename(command)} (pid ${proc.pid}) to end`, () => proc.code !== undefined && { code: proc.code }, ms).then(
      (ended) => ended.code,
    )
  return proc
}

// The ids and titles of the display's visible top-level windows.
export function visibleWindows(display, tool) {
  const out = spawnSync(tool, ['list'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: DEADLINE.request })
  if (out.status !== 0) throw new Error(`${tool} list: ${out.error ?? out.stderr} (${out.status ?? out.signal})`)
  return out.stdout
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const [id, pid, title] = line.split('\t')
      return { id, pid: Number(pid), title }
    })
}

// A helper process whose output lines are kept as they come; it ends when its input is closed
// or its display goes.
export function lineProcess(command, words, env = process.env) {
  const child = spawn(command, words, { env, stdio: ['pipe', 'pipe', 'pipe'] })
  const proc = { child, lines: [], stderr: '' }
  let partial = ''
  child.stdout.on('data', (chunk) => {
    partial += chunk
    for (let end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
      proc.lines.push(partial.slice(0, end))
      partial = partial.slice(end + 1)
    }
  })
  child.stderr.on('data', (chunk) => (proc.stderr += chunk))
  proc.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
  proc.count = (line) => proc.lines.filter((l) => l === line).length
  proc.line = (line, count = 1) =>
    waitFor(`"${line}" from ${command}`, () => {
      if (proc.child.exitCode !== null) throw new Error(`${command} ended: ${proc.stderr}`)
      return proc.count(line) >= count
    })
  return proc
}
