// Opens the whole page on the in-page back end, as a user would see it.
import { mount, type VueWrapper } from '@vue/test-utils'
import { vi } from 'vitest'
import { nextTick } from 'vue'
import App from '@/App.vue'
import type { StatusFeed } from '@/composables/statusMap'
import { installTransport } from '@/shell'
import { FakeBackend } from '@/shell/fake/backend'
import { fakeTransport } from '@/shell/fake/transport'
import type { TransportFactory } from '@/shell/transport'
import type { TargetConfig, TargetStatus } from '@/types'
import { mediaQueries, observers } from './setup'

/** What travels between the page and the back end, counted as it goes. */
export interface Traffic {
  /** Requests the page sent whose answer it has not yet received. */
  requests: number
  /** Event and channel messages the back end sent that have not yet reached the page. */
  messages: number
  /** Event and channel messages that have reached the page. */
  delivered: number
}

export interface Page {
  wrapper: VueWrapper
  fake: FakeBackend
  traffic: Traffic
  alerts: string[]
  /** Clicks the navigation entry with this label. */
  go(label: '目标监控' | '实时曲线' | '事件日志' | '设置'): Promise<void>
  text(selector: string): string
  /**
   * Waits until every request has its answer and every message has arrived, then until the status
   * map's changes no longer wait for their interval, then for the display frame that applies what
   * they changed, and again for what that frame set off.
   */
  quiet(): Promise<void>
  close(): void
}

/** The stand-in's transport, counting requests and messages in `traffic` until they arrive. */
function countedTransport(fake: FakeBackend, traffic: Traffic): TransportFactory {
  const attach = fake.attach.bind(fake)
  fake.attach = (ctx) =>
    attach({
      send(callbackId, payload) {
        traffic.messages += 1
        ctx.send(callbackId, payload)
      },
    })
  const factory = fakeTransport(fake)
  return (deliver) => {
    // Both callback ids of each request under way, to the request's pair.
    const answers = new Map<number, [number, number]>()
    const transport = factory((id, payload) => {
      const pair = answers.get(id)
      try {
        deliver(id, payload)
      } finally {
        if (pair) {
          for (const each of pair) answers.delete(each)
          traffic.requests -= 1
        } else {
          traffic.messages -= 1
          traffic.delivered += 1
        }
      }
    })
    return {
      send(envelope) {
        const pair: [number, number] = [envelope.callback, envelope.error]
        for (const each of pair) answers.set(each, pair)
        traffic.requests += 1
        transport.send(envelope)
      },
    }
  }
}

function idle(traffic: Traffic): Promise<void> {
  return until(() => {
    if (traffic.requests !== 0 || traffic.messages !== 0) {
      throw new Error(`${traffic.requests} requests and ${traffic.messages} messages under way`)
    }
  })
}

/** The next display frame: a step of the test's frames, or the page's own. */
async function displayFrame(): Promise<void> {
  if (frames) frames.step()
  else await new Promise((resolve) => requestAnimationFrame(resolve))
  await nextTick()
}

const mounted: Page[] = []

export async function openPage(fake = new FakeBackend()): Promise<Page> {
  const traffic: Traffic = { requests: 0, messages: 0, delivered: 0 }
  installTransport(countedTransport(fake, traffic))
  const alerts: string[] = []
  vi.spyOn(window, 'alert').mockImplementation((message?: unknown) => {
    alerts.push(String(message))
  })
  const wrapper = mount(App, { attachTo: document.body })
  // The frame's own status feed, as its script holds it.
  const feed = (wrapper.vm as unknown as { statusFeed: StatusFeed }).statusFeed
  // The frame's mount sequence ends with is_monitoring; every view has started by then.
  await vi.waitFor(() => {
    if (!fake.calls.some((c) => c.cmd === 'is_monitoring')) throw new Error('page not started')
  }, { timeout: 10_000, interval: 5 })
  const page: Page = {
    wrapper,
    fake,
    traffic,
    alerts,
    async go(label) {
      const button = wrapper.findAll('.nav-item').find((b) => b.text().includes(label))
      if (!button) throw new Error(`no navigation entry ${label}`)
      await button.trigger('click')
    },
    text(selector) {
      return wrapper.get(selector).text()
    },
    async quiet() {
      await idle(traffic)
      await until(() => {
        if (feed.pacing()) throw new Error('status changes wait for their interval')
      })
      await displayFrame()
      await idle(traffic)
    },
    close() {
      wrapper.unmount()
      fake.stop()
    },
  }
  mounted.push(page)
  await page.quiet()
  return page
}

export function closeAll(): void {
  for (const page of mounted.splice(0)) page.close()
  vi.restoreAllMocks()
  frames = null
}

export interface ManualFrames {
  /** Runs the callbacks requested so far, as one display frame; those they request wait for the next. */
  step(): void
  /** How many callbacks wait for the next frame. */
  waiting(): number
}

let frames: ManualFrames | null = null

/** Display frames that come only when the test steps them; until closeAll. */
export function manualFrames(): ManualFrames {
  let queue = new Map<number, FrameRequestCallback>()
  let next = 1
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    queue.set(next, callback)
    return next++
  })
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((handle) => {
    queue.delete(handle)
  })
  frames = {
    step() {
      const due = queue
      queue = new Map()
      for (const callback of due.values()) callback(performance.now())
    },
    waiting: () => queue.size,
  }
  return frames
}

/** Waits until `check` stops throwing. */
export function until(check: () => void): Promise<void> {
  return vi.waitFor(check, { timeout: 10_000, interval: 5 })
}

export function target(fields: Partial<TargetConfig> & { id: string; address: string }): TargetConfig {
  return { probe_type: 'icmp', port: null, url: null, interval_secs: 5, enabled: true, group: null, ...fields }
}

export function status(fields: Partial<TargetStatus> & { target_id: string }): TargetStatus {
  return {
    address: 'host.test',
    probe_type: 'icmp',
    online: true,
    last_latency_ms: null,
    fail_count: 0,
    last_probe_ts: 0,
    last_error: null,
    ...fields,
  }
}

/** Tells every size observer of the element that its size changed. */
export function resized(element: Element): void {
  for (const observer of [...observers]) {
    if (observer.targets.has(element)) observer.callback([], {} as ResizeObserver)
  }
}

/** Tells every listener of a media query that it may match differently now. */
export function mediaChanged(): void {
  for (const query of [...mediaQueries]) for (const listener of [...query.listeners]) listener()
}
