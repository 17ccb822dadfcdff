// The stand-in's transport: requests and replies travel as JSON text, as over the bridge,
// and every reply arrives in a later task, never inside the call that sent the request.
import type { TransportFactory } from '../transport'
import { errorText } from '../core'
import type { FakeBackend } from './backend'

export function fakeTransport(backend: FakeBackend): TransportFactory {
  return (deliver) => {
    const send = (id: number, payload: unknown) => {
      const text = JSON.stringify(payload ?? null)
      setTimeout(() => deliver(id, JSON.parse(text)), 0)
    }
    backend.attach({ send })
    return {
      send(envelope) {
        const { cmd, callback, error, payload } = JSON.parse(JSON.stringify(envelope)) as typeof envelope
        setTimeout(() => {
          backend.handle(cmd, payload).then(
            (value) => send(callback, value),
            (reason) => send(error, errorText(reason)),
          )
        }, 0)
      },
    }
  }
}
