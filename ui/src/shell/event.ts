// Subscriptions to the back end's named events.
import { invoke, registerCallback, unregisterCallback } from './core'

export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

export type EventHandler<T> = (event: ShellEvent<T>) => void
export type UnlistenFn = () => void

/**
 * Subscribes `handler` to events named `event` from any source. Resolves with the function
 * that ends the subscription: it drops the handler at once, then tells the shell.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const handlerId = registerCallback((message) => handler(message as ShellEvent<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    })
  } catch (error) {
    unregisterCallback(handlerId)
    throw error
  }
  return () => {
    unregisterCallback(handlerId)
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}
