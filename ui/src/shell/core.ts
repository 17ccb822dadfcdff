// Command invocation, callbacks and channels over the installed transport.
import { absentTransport, type Transport, type TransportFactory } from './transport'

type Callback = (payload: unknown) => void

const callbacks = new Map<number, Callback>()
let nextId = 1
let transport: Transport = absentTransport(deliver)

/** Runs the callback registered under `id`; unknown ids are ignored. */
function deliver(id: number, payload: unknown): void {
  callbacks.get(id)?.(payload)
}

/** Chooses the road to the native side; replaces any transport installed before. */
export function installTransport(factory: TransportFactory): void {
  transport = factory(deliver)
}

/** Registers `fn` under a fresh numeric id the native side can call. */
export function registerCallback(fn: Callback, once = false): number {
  const id = nextId++
  callbacks.set(id, (payload) => {
    if (once) callbacks.delete(id)
    fn(payload)
  })
  return id
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id)
}

/** Text of a rejection, for messages and console lines. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return JSON.stringify(error) ?? String(error)
}

/**
 * Sends one command. Resolves with the answer's JSON value; rejects with the error
 * (a text for the program's own commands).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const callback = registerCallback((value) => {
      unregisterCallback(error)
      resolve(value as T)
    }, true)
    const error = registerCallback((reason) => {
      unregisterCallback(callback)
      reject(reason)
    }, true)
    transport.send({ cmd, callback, error, payload: args })
  })
}

/** A stream of messages from the native side to one page function, by callback id. */
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void = () => {}

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage
    this.id = registerCallback((payload) => this.onmessage(payload as T))
  }

  close(): void {
    unregisterCallback(this.id)
  }
}
