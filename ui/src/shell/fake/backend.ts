// An in-page stand-in for the native side: the program's commands, the shell commands the page
// calls, and the three monitoring events. Tests drive it directly; the browser preview runs it
// with sample data and a probe timer. It never touches the network: probe results are made up.
import type {
  AppConfig,
  EventRecord,
  ProbeResult,
  TargetConfig,
  TargetStatus,
} from '../../types'

export interface FakeContext {
  /** Calls a page callback, as the native side does for channels and events. */
  send(callbackId: number, payload: unknown): void
}

export type FakeHandler = (args: Record<string, unknown>, ctx: FakeContext) => unknown

export interface FakeUpdate {
  version: string
  /** Announced download length; null announces none. */
  contentLength: number | null
  chunks: number[]
}

export interface FakeOptions {
  /** Period of the probe timer while monitoring runs; null leaves probing to the caller. */
  tickMs?: number | null
}

export function defaultConfig(): AppConfig {
  return {
    general: {
      theme: 'dark',
      language: 'zh-CN',
      auto_start: false,
      probe_interval_secs: 5,
      fail_threshold: 3,
      recover_threshold: 2,
    },
    targets: [],
    alert: { desktop_notify: true, sound: true, webhook_url: null, webhook_type: 'wecom' },
  }
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

function describe(value: unknown): string {
  if (value === null) return 'null'
  if (typeof value === 'string') return `string "${value}"`
  if (typeof value === 'boolean') return `boolean \`${value}\``
  if (typeof value === 'number') {
    return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``
  }
  return Array.isArray(value) ? 'sequence' : 'map'
}

/** The back end's reading of an unsigned field: an error text, or null when it reads. */
function unsignedFault(value: unknown, max: number, wanted: string): string | null {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    return `invalid type: ${describe(value)}, expected ${wanted}`
  }
  if (value < 0 || value > max) return `invalid value: integer \`${value}\`, expected ${wanted}`
  return null
}

function argsError(key: string, cmd: string, reason: string): string {
  return `invalid args \`${key}\` for command \`${cmd}\`: ${reason}`
}

function targetFault(target: TargetConfig): string | null {
  if (target.port !== undefined && target.port !== null) {
    const fault = unsignedFault(target.port, 65535, 'u16')
    if (fault) return fault
  }
  return unsignedFault(target.interval_secs, Number.MAX_SAFE_INTEGER, 'u64')
}

function configFault(config: AppConfig): string | null {
  const g = config.general
  return (
    unsignedFault(g.fail_threshold, 4294967295, 'u32') ??
    unsignedFault(g.probe_interval_secs, Number.MAX_SAFE_INTEGER, 'u64') ??
    unsignedFault(g.recover_threshold, 4294967295, 'u32') ??
    config.targets.map(targetFault).find((f) => f !== null) ??
    null
  )
}

let idCounter = 0
function newId(): string {
  idCounter += 1
  const random = Math.floor(Math.random() * 0xffffffff)
    .toString(16)
    .padStart(8, '0')
  return `${random}-${Date.now().toString(16)}-${idCounter.toString(16)}`
}

export class FakeBackend {
  config: AppConfig = defaultConfig()
  events: EventRecord[] = []
  monitoring = false
  version = '1.2.0'
  /** What the updater's check finds; null: no update. */
  update: FakeUpdate | null = null
  checkError: string | null = null
  installError: string | null = null
  restarted = false
  /** Every request received, in order, with its arguments as sent. */
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = []

  private readonly listeners = new Map<number, { event: string; handler: number }>()
  private readonly overrides = new Map<string, FakeHandler>()
  private readonly statuses = new Map<string, TargetStatus>()
  private readonly probeCounts = new Map<string, number>()
  private nextEventId = 1
  private nextEventRecordId = 1
  private timer: ReturnType<typeof setInterval> | null = null
  private ctx: FakeContext = { send: () => {} }
  private readonly tickMs: number | null

  constructor(options: FakeOptions = {}) {
    this.tickMs = options.tickMs ?? null
  }

  attach(ctx: FakeContext): void {
    this.ctx = ctx
  }

  /** Replaces the behaviour of one command; a thrown value becomes the rejection. */
  override(cmd: string, handler: FakeHandler): void {
    this.overrides.set(cmd, handler)
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length
  }

  /** Sends an event to every page handler subscribed to its name. */
  emit(event: string, payload: unknown): void {
    for (const [id, listener] of this.listeners) {
      if (listener.event === event) {
        this.ctx.send(listener.handler, { event, id, payload: clone(payload) })
      }
    }
  }

  /** One probe result of the made-up network. */
  simulate(target: TargetConfig): ProbeResult {
    const n = (this.probeCounts.get(target.id) ?? 0) + 1
    this.probeCounts.set(target.id, n)
    const seed = [...target.address].reduce((sum, ch) => sum + ch.charCodeAt(0), 0)
    const failing = target.address.includes('unreachable') || n % 17 === 0
    const latency = 12 + (seed % 40) + 9 * Math.sin(n / 3) + ((n * 7) % 5)
    return {
      target_id: target.id,
      success: !failing,
      latency_ms: failing ? null : Math.round(latency * 100) / 100,
      timestamp: Date.now(),
      error: failing ? 'Request timed out' : null,
    }
  }

  /** One round of the made-up monitor loop over the enabled targets. */
  probeRound(): void {
    const threshold = Number(this.config.general.fail_threshold)
    for (const target of this.config.targets.filter((t) => t.enabled)) {
      const result = this.simulate(target)
      const before = this.statuses.get(target.id)
      const status: TargetStatus = before ?? {
        target_id: target.id,
        address: target.address,
        probe_type: target.probe_type,
        online: true,
        last_latency_ms: null,
        fail_count: 0,
        last_probe_ts: 0,
        last_error: null,
      }
      status.last_latency_ms = result.latency_ms
      status.last_probe_ts = result.timestamp
      status.last_error = result.error
      status.fail_count = result.success ? 0 : status.fail_count + 1
      let transition: 'down' | 'up' | null = null
      if (status.online && !result.success && status.fail_count >= threshold) transition = 'down'
      if (!status.online && result.success) transition = 'up'
      this.statuses.set(target.id, status)
      if (transition) {
        status.online = transition === 'up'
        const message =
          transition === 'down'
            ? `目标 ${target.address} 连续 ${threshold} 次探测失败`
            : `目标 ${target.address} 已恢复`
        this.emit('tavrune-target-status', status)
        this.emit('tavrune-alert', {
          target_id: target.id,
          target_address: target.address,
          event_type: transition,
          latency_ms: result.latency_ms,
          timestamp: result.timestamp,
          message,
        })
        this.events.push({
          id: this.nextEventRecordId++,
          target_id: target.id,
          event_type: transition,
          start_ts: result.timestamp,
          end_ts: null,
          duration_secs: null,
          detail: message,
        })
      }
      this.emit('tavrune-probe', {
        latency_ms: result.latency_ms,
        success: result.success,
        target_id: result.target_id,
        timestamp: result.timestamp,
      })
      this.emit('tavrune-target-status', status)
    }
  }

  addEvent(record: Omit<EventRecord, 'id'>): void {
    this.events.push({ id: this.nextEventRecordId++, ...record })
  }

  async handle(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: clone(args) })
    const override = this.overrides.get(cmd)
    if (override) return override(args, this.ctx)
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = this.nextEventId++
        this.listeners.set(id, { event: String(args.event), handler: Number(args.handler) })
        return id
      }
      case 'plugin:event|unlisten':
        this.listeners.delete(Number(args.eventId))
        return null
      case 'plugin:app|version':
        return this.version
      case 'plugin:updater|check':
        if (this.checkError) throw this.checkError
        return this.update ? { id: 1, version: this.update.version } : null
      case 'plugin:updater|download_and_install':
        return this.downloadAndInstall(Number(args.onEvent))
      case 'plugin:process|restart':
        this.restarted = true
        return null
      case 'get_config':
        return clone(this.config)
      case 'save_config': {
        const config = args.config as AppConfig
        const fault = configFault(config)
        if (fault) throw argsError('config', cmd, fault)
        this.config = clone(config)
        return null
      }
      case 'add_target': {
        const target = clone(args.target as TargetConfig)
        const fault = targetFault(target)
        if (fault) throw argsError('target', cmd, fault)
        if (target.id === '') target.id = newId()
        this.config.targets.push(target)
        return target
      }
      case 'remove_target':
        this.config.targets = this.config.targets.filter((t) => t.id !== args.targetId)
        return null
      case 'test_probe':
        return this.simulate(args.target as TargetConfig)
      case 'get_events': {
        const filter = args.targetId
        const limit = typeof args.limit === 'number' ? args.limit : 100
        return this.events
          .filter((e) => typeof filter !== 'string' || e.target_id === filter)
          .sort((a, b) => b.start_ts - a.start_ts)
          .slice(0, limit)
      }
      case 'is_monitoring':
        return this.monitoring
      case 'start_monitoring':
        this.monitoring = true
        if (this.tickMs !== null && this.timer === null) {
          this.timer = setInterval(() => this.probeRound(), this.tickMs)
        }
        return null
      case 'stop_monitoring':
        this.monitoring = false
        if (this.timer !== null) clearInterval(this.timer)
        this.timer = null
        return null
      case 'enable_autostart':
      case 'disable_autostart':
        return null
      default:
        throw `Command ${cmd} not found`
    }
  }

  private async downloadAndInstall(channel: number): Promise<null> {
    const update = this.update
    if (!update) throw 'no update to install'
    this.ctx.send(channel, { event: 'Started', data: { contentLength: update.contentLength } })
    for (const chunkLength of update.chunks) {
      await new Promise((resolve) => setTimeout(resolve, 0))
      this.ctx.send(channel, { event: 'Progress', data: { chunkLength } })
    }
    this.ctx.send(channel, { event: 'Finished' })
    if (this.installError) throw this.installError
    return null
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }
}

/** A few targets and past transitions, so the preview has something to show. */
export function withSampleData(backend: FakeBackend): FakeBackend {
  const now = Date.now()
  backend.config.targets = [
    { id: 'a1f3c9d2-gateway', address: 'router.example', probe_type: 'icmp', port: null, url: null, interval_secs: 5, enabled: true, group: null },
    { id: 'b7e210aa-dns', address: 'dns.example', probe_type: 'tcp', port: 53, url: null, interval_secs: 5, enabled: true, group: null },
    { id: 'c93d5be1-portal', address: 'portal.example', probe_type: 'http', port: null, url: 'http://portal.example/health', interval_secs: 10, enabled: true, group: null },
  ]
  backend.addEvent({ target_id: 'b7e210aa-dns', event_type: 'down', start_ts: now - 7_200_000, end_ts: null, duration_secs: 185, detail: '目标 dns.example 连续 3 次探测失败' })
  backend.addEvent({ target_id: 'b7e210aa-dns', event_type: 'up', start_ts: now - 7_015_000, end_ts: null, duration_secs: null, detail: '目标 dns.example 已恢复' })
  backend.addEvent({ target_id: 'c93d5be1-portal', event_type: 'down', start_ts: now - 90_000_000, end_ts: null, duration_secs: 3661, detail: '' })
  return backend
}
