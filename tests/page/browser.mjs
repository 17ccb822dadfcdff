// The built page in a real browser: the page the program embeds, served from loopback under the
// content security policy header that the program sends with its document (printed by the
// page_policy_header tool), driven through the in-page stand-in for the back end. The built page
// holds no stand-in, so the test bundles it from ui/src/shell/fake and injects it as the bridge.
// Usage: node tests/page/browser.mjs DIST_FOLDER POLICY_TOOL
// Screenshots go to tests/artifacts/page/. Exits non-zero when any check fails.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
if (process.argv.length !== 4) {
  console.log('not ok - usage: node tests/page/browser.mjs DIST_FOLDER POLICY_TOOL')
  console.log('0 passed, 1 failed')
  process.exit(1)
}
const dist = resolve(process.argv[2])
const policyTool = resolve(process.argv[3])
const artifacts = join(repo, 'tests/artifacts/page')
const requireUi = createRequire(join(repo, 'ui/package.json'))
const { chromium } = requireUi('playwright-core')
// Vite's ES module build, named by its package's "import" condition: a require resolution would
// give the CommonJS build on a Node without the "module-sync" condition (Node 18).
const vitePackage = requireUi.resolve('vite/package.json')
const viteEntry = JSON.parse(readFileSync(vitePackage, 'utf8')).exports['.'].import
const { build } = await import(pathToFileURL(join(dirname(vitePackage), viteEntry)).href)

const CYAN = [0x22, 0xd3, 0xee]
const SIZES = [
  [1000, 680],
  [800, 500],
]
const VIEWS = [
  ['targets', '目标监控', '.targets-view'],
  ['graphs', '实时曲线', '.graphs-view'],
  ['events', '事件日志', '.events-view'],
  ['settings', '设置', '.settings-view'],
]

let passed = 0
let failed = 0
async function check(name, body) {
  try {
    await body()
    passed += 1
    console.log(`ok - ${name}`)
  } catch (error) {
    failed += 1
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll('\n', '\n  ')}`)
  }
}
function assert(condition, message) {
  if (!condition) throw new Error(message)
}

const watchdog = setTimeout(() => {
  console.log('not ok - the run did not finish within 180 s')
  console.log(`${passed} passed, ${failed + 1} failed`)
  process.exit(1)
}, 180_000)

// The page document and its policy, as the shell serves them.
if (!existsSync(join(dist, 'index.html'))) {
  console.log(`not ok - no built page in ${dist} (build the program first)`)
  console.log('0 passed, 1 failed')
  process.exit(1)
}
const html = await readFile(join(dist, 'index.html'), 'utf8')
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
const scriptPath = /\ssrc="([^"]+)"/.exec(scripts[0]?.[1] ?? '')?.[1] ?? ''
const scriptBytes = scriptPath ? await readFile(join(dist, scriptPath)).catch(() => null) : null
const digest = scriptBytes ? createHash('sha256').update(scriptBytes).digest('base64') : ''
const policy = execFileSync(policyTool, { encoding: 'utf8' }).trim()

// The stand-in behind a bridge, as one classic script to run before the page's own.
let standInBridge
try {
  const built = await build({
    configFile: false,
    root: join(repo, 'ui'),
    publicDir: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(repo, 'tests/page/standin_bridge.ts'), formats: ['iife'], name: 'tavruneStandIn' },
    },
  })
  standInBridge = (Array.isArray(built) ? built[0] : built).output[0].code
} catch (error) {
  console.log(`not ok - the stand-in does not bundle\n  ${String(error?.stack ?? error).replaceAll('\n', '\n  ')}`)
  console.log('0 passed, 1 failed')
  process.exit(1)
}

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml' }
const server = createServer(async (req, res) => {
  let path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
  if (path === '/' || path === '') path = '/index.html'
  let file = normalize(join(dist, path))
  if (!file.startsWith(dist + sep) || !existsSync(file)) file = join(dist, 'index.html')
  const type = TYPES[extname(file)] ?? 'application/octet-stream'
  const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' }
  if (type === 'text/html') headers['Content-Security-Policy'] = policy
  try {
    const body = await readFile(file)
    res.writeHead(200, headers).end(body)
  } catch {
    res.writeHead(500).end()
  }
})
await new Promise((done) => server.listen(0, '127.0.0.1', done))
const origin = `http://127.0.0.1:${server.address().port}`

const profile = await mkdtemp(join(tmpdir(), 'tavrune-page-'))
await mkdir(artifacts, { recursive: true })
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  viewport: { width: 1000, height: 680 },
  deviceScaleFactor: 1,
})

try {
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(15_000)
  // This page runs on the stand-in; the pages opened later have no bridge or a bridge of their own.
  await page.addInitScript({ content: standInBridge })
  const problems = []
  page.on('console', (message) => {
    if (message.type() === 'error' || /Content Security Policy|Refused to/.test(message.text())) {
      problems.push(`console: ${message.text()}`)
    }
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`))
  await context.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`)
    })
  })

  const shownViews = () =>
    page.evaluate((roots) => roots.filter((r) => getComputedStyle(document.querySelector(r)).display !== 'none'), VIEWS.map((v) => v[2]))
  const go = (label) => page.locator('.nav-item', { hasText: label }).click()

  await check('index.html names one module script and one style sheet, with nothing inline', async () => {
    assert(/<html lang="zh-CN">/.test(html), 'root element lacks lang="zh-CN"')
    assert(scripts.length === 1 && / type="module"/.test(scripts[0][1]) && scripts[0][2].trim() === '', 'not exactly one external module script')
    assert(/ crossorigin/.test(scripts[0][1]) && /^\/assets\/[\w-]+\.js$/.test(scriptPath) && scriptBytes, `bad script ${scriptPath}`)
    const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)]
    assert(sheets.length === 1 && / crossorigin/.test(sheets[0][0]) && /href="\/assets\/[\w-]+\.css"/.test(sheets[0][0]), 'not exactly one style sheet')
    assert(!/<style\b/.test(html) && !/\sstyle=/.test(html) && !/\son\w+=/.test(html), 'inline style or handler in the document')
    assert(/<title>塔弗伦 Tavrune<\/title>/.test(html) && /<div id="app"><\/div>/.test(html), 'title or mount element missing')
    assert(existsSync(join(dist, 'icon.svg')), 'icon.svg missing')
  })

  await check('the program\'s policy lists the digest of the script it serves', async () => {
    assert(digest !== '' && policy.split('; ').some((d) => d.startsWith('script-src ') && d.split(' ').includes(`'sha256-${digest}'`)), `no digest of ${scriptPath} in: ${policy}`)
    assert(!/'unsafe-eval'|'unsafe-inline'/.test(policy.split('; ').find((d) => d.startsWith('script-src ')) ?? ''), 'script-src is not strict')
  })

  await check('the served script carries no stand-in', async () => {
    // An id of the stand-in's sample data, which its bundle holds and the page's must not.
    assert(standInBridge.includes('a1f3c9d2-gateway'), 'the stand-in bundle lacks its sample data')
    assert(scriptBytes && !scriptBytes.includes('a1f3c9d2-gateway'), `${scriptPath} holds the stand-in`)
  })

  await check('the page starts under the policy with the script digest', async () => {
    const response = await page.goto(`${origin}/`)
    assert(response?.headers()['content-security-policy'] === policy, 'policy header not sent')
    await page.locator('.app-container').waitFor()
    await page.locator('.target-list tbody tr').first().waitFor()
    assert((await page.locator('.logo-text').textContent()) === 'Tavrune', 'program name missing')
  })

  await check('the four views switch, one shown at a time', async () => {
    assert(JSON.stringify(await shownViews()) === JSON.stringify(['.targets-view']), 'targets view not alone at start')
    for (const [, label, root] of [...VIEWS.slice(1), VIEWS[0]]) {
      await go(label)
      const shown = await shownViews()
      assert(shown.length === 1 && shown[0] === root, `after ${label}: ${shown}`)
      assert((await page.locator('.nav-item.active').textContent()).includes(label), `${label} not active`)
    }
  })

  await check('a target added through the form shows its row', async () => {
    await page.locator('.btn-add').click()
    await page.locator('.add-form input[type="text"]').first().fill('127.0.0.1')
    await page.locator('.add-form .btn-save').click()
    await page.locator('.target-list tbody tr', { hasText: '127.0.0.1' }).waitFor()
    const cells = await page.locator('.target-list tbody tr', { hasText: '127.0.0.1' }).locator('td').allTextContents()
    assert(cells[2] === 'ICMP' && cells[3] === '-', `row reads ${cells}`)
  })

  await check('probe events draw a live curve on the canvas', async () => {
    await page.locator('.monitor-btn').click()
    await page.locator('.monitor-btn.monitoring').waitFor()
    await go('实时曲线')
    const option = page.locator('.target-select option', { hasText: '127.0.0.1 (ICMP)' })
    await option.waitFor({ state: 'attached' })
    await page.selectOption('.target-select', { label: '127.0.0.1 (ICMP)' })
    await page.waitForFunction(() => {
      const count = document.querySelector('.stat-item .stat-value')
      return count !== null && Number(count.textContent) >= 3
    })
    const pixels = await page.evaluate((cyan) => {
      const canvas = document.querySelector('.probe-canvas')
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
      let curve = 0
      let background = 0
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]]
        if (Math.abs(r - cyan[0]) < 24 && Math.abs(g - cyan[1]) < 24 && Math.abs(b - cyan[2]) < 24) curve += 1
        if (r === 0x0a && g === 0x16 && b === 0x26) background += 1
      }
      return { curve, background, width: canvas.width, height: canvas.height }
    }, CYAN)
    assert(pixels.width > 0 && pixels.height >= 300, `canvas is ${pixels.width}x${pixels.height}`)
    assert(pixels.background > pixels.width * pixels.height * 0.5, 'canvas background not drawn')
    assert(pixels.curve > 100, `only ${pixels.curve} curve pixels`)
  })

  await check('the event filter reloads when Enter commits it', async () => {
    await go('事件日志')
    const filter = page.locator('.filter-bar input')
    await filter.fill('no-such-target')
    await filter.press('Enter')
    await page.locator('.event-list .empty-hint', { hasText: '暂无事件记录' }).waitFor()
    await filter.fill('')
    await filter.press('Enter')
    await page.locator('.event-list .empty-hint').waitFor({ state: 'detached' })
  })

  await check('screenshots of every view at the start size and the minimum size', async () => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height })
      for (const [key, label, root] of VIEWS) {
        await go(label)
        await page.locator(root).waitFor()
        await page.screenshot({ path: join(artifacts, `${key}-${width}x${height}.png`) })
      }
      const sidebar = await page.locator('.sidebar').boundingBox()
      const main = await page.locator('.main-content').boundingBox()
      assert(sidebar?.width === 180, `sidebar is ${sidebar?.width} px at ${width} px`)
      assert(main && Math.round(main.x + main.width) === width, `main area does not reach the right edge at ${width} px`)
    }
  })

  await check('no policy violation, console error or failed request', async () => {
    const violations = await page.evaluate(() => window.__violations)
    const all = [...violations.map((v) => `violation: ${v}`), ...problems]
    assert(all.length === 0, all.join('\n'))
  })

  await check('the policy is enforced: an inline script is refused', async () => {
    const ran = await page.evaluate(() => {
      window.__inlineRan = false
      const script = document.createElement('script')
      script.textContent = 'window.__inlineRan = true'
      document.head.append(script)
      return window.__inlineRan
    })
    await page.waitForFunction(() => window.__violations.some((v) => v.startsWith('script-src')))
    assert(ran === false, 'inline script ran')
  })
  await check('without a bridge the page uses no stand-in, whatever the address asks', async () => {
    for (const address of ['/', '/?backend=fake']) {
      const plain = await context.newPage()
      const refused = plain.waitForEvent('console', (m) => m.text().includes('native bridge unavailable'))
      await plain.goto(`${origin}${address}`)
      await refused
      await plain.locator('.app-container').waitFor()
      assert((await plain.locator('.target-list').count()) === 0, `a target list appeared without a back end at ${address}`)
      await plain.close()
    }
  })

  await check('a bridge in the page carries the envelope', async () => {
    const bridged = await context.newPage()
    // Plays the shell's bridge script: cancels every request and answers with JSON text.
    await bridged.addInitScript(() => {
      const config = {
        general: { theme: 'dark', language: 'zh-CN', auto_start: false, probe_interval_secs: 5, fail_threshold: 3, recover_threshold: 2 },
        targets: [{ id: 'b1', address: 'bridge.test', probe_type: 'tcp', port: 443, url: null, interval_secs: 5, enabled: true, group: null }],
        alert: { desktop_notify: true, sound: true, webhook_url: null, webhook_type: 'wecom' },
      }
      window.__bridged = []
      window.addEventListener('tavrune-ipc', (e) => {
        e.preventDefault()
        if (e.detail === null) return
        const request = JSON.parse(e.detail)
        window.__bridged.push(request.cmd)
        const answers = { get_config: config, get_events: [], is_monitoring: true, 'plugin:app|version': '1.2.0', 'plugin:event|listen': window.__bridged.length }
        const id = request.cmd in answers ? request.callback : request.error
        const payload = request.cmd in answers ? answers[request.cmd] : `Command ${request.cmd} not found`
        setTimeout(() => window.dispatchEvent(new CustomEvent('tavrune-ipc-reply', { detail: JSON.stringify({ id, payload }) })))
      })
    })
    await bridged.goto(`${origin}/`)
    await bridged.locator('.target-list tbody tr', { hasText: 'bridge.test' }).waitFor()
    await bridged.locator('.monitor-btn.monitoring').waitFor()
    const commands = await bridged.evaluate(() => window.__bridged)
    assert(commands.at(-1) === 'is_monitoring', `requests seen: ${commands}`)
    await bridged.close()
  })

} finally {
  await context.close().catch(() => {})
  server.close()
  await rm(profile, { recursive: true, force: true })
  clearTimeout(watchdog)
}

console.log(`${passed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
