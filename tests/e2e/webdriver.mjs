// A small client of WebKitWebDriver's HTTP interface. Every request has a time-out: without
// automation in the program, creating a session never answers.
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { DEADLINE, scaled, waitFor } from './harness.mjs'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

export class WebDriver {
  // Starts WebKitWebDriver, then a session that starts `binary` with `args`.
  static start({ binary, args, env }) {
    return WebDriver.open([], { 'webkitgtk:browserOptions': { binary, args } }, env)
  }

  // Starts WebKitWebDriver, then a session with the program that already runs with automation
  // and its inspector server at `target` ("address:port").
  static attach({ target, env }) {
    return WebDriver.open([`--target=${target}`], {}, env)
  }

  // Scripts may take as long as any request; the driver's own default of 30 s is too short on a
  // busy machine.
  static async open(options, given, env) {
    const capabilities = { ...given, timeouts: { script: DEADLINE.request, pageLoad: DEADLINE.start, implicit: 0 } }
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', ...options], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let log = ''
    driver.stdout.on('data', (chunk) => (log += chunk))
    driver.stderr.on('data', (chunk) => (log += chunk))
    const client = new WebDriver(`http://127.0.0.1:${port}`, driver, () => log)
    await waitFor('WebKitWebDriver to listen', async () => (await client.request('GET', '/status', undefined, scaled(2000))).ready, DEADLINE.start)
    // The session is there once the program runs and lets automation in.
    const created = await client.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } }, DEADLINE.start)
    client.session = created.sessionId
    return client
  }

  constructor(base, driver, log) {
    this.base = base
    this.driver = driver
    this.log = log
    this.session = null
  }

  // The pid of the program the driver started.
  programPid() {
    const text = readFileSync(`/proc/${this.driver.pid}/task/${this.driver.pid}/children`, 'utf8').trim()
    return Number(text.split(/\s+/)[0])
  }

  async request(method, path, body, timeoutMs = DEADLINE.request) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const data = await response.json()
    if (!response.ok) throw new Error(`${method} ${path}: ${data.value?.error}: ${data.value?.message}`)
    return data.value
  }

  path(rest) {
    return `/session/${this.session}${rest}`
  }

  execute(script, args = []) {
    return this.request('POST', this.path('/execute/sync'), { script, args })
  }

  // `script` calls its last argument with the result. The driver ends the script after the
  // session's script time-out, before this request's own.
  executeAsync(script, args = []) {
    return this.request('POST', this.path('/execute/async'), { script, args }, DEADLINE.request + DEADLINE.step)
  }

  async find(using, value) {
    const found = await this.request('POST', this.path('/element'), { using, value })
    return found[ELEMENT]
  }

  css(selector) {
    return this.find('css selector', selector)
  }

  // The button (or other element) of `selector` whose text holds `text`.
  byText(selector, text) {
    return waitFor(`${selector} with "${text}"`, async () => {
      const found = await this.request('POST', this.path('/elements'), { using: 'css selector', value: selector })
      for (const entry of found) {
        const id = entry[ELEMENT]
        const shown = await this.request('GET', this.path(`/element/${id}/text`))
        if (shown.includes(text)) return id
      }
      return null
    })
  }

  click(element) {
    return this.request('POST', this.path(`/element/${element}/click`), {})
  }

  async clear(element) {
    await this.request('POST', this.path(`/element/${element}/clear`), {})
  }

  type(element, text) {
    return this.request('POST', this.path(`/element/${element}/value`), { text })
  }

  // Presses and releases `keys` (WebDriver key codes) together, in order.
  async pressKeys(keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }))
    const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }))
    await this.request('POST', this.path('/actions'), {
      actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
    })
    await this.request('DELETE', this.path('/actions'))
  }

  async stop() {
    try {
      if (this.session) await this.request('DELETE', this.path(''))
    } catch {
      // The program may be gone already.
    }
    this.driver.kill('SIGTERM')
  }
}

export const KEY = { F5: '\uE035', CONTROL: '\uE009', SHIFT: '\uE008', ENTER: '\uE007' }
