// The stand-in behind the shell's bridge: it answers the DOM-event protocol of ../transport.ts in
// the page itself, as the shell's bridge script does. The browser test installs it before the
// built page starts, since a production build holds no stand-in of its own.
import { REPLY_EVENT, REQUEST_EVENT, type Envelope } from '../transport'
import type { FakeBackend } from './backend'
import { fakeTransport } from './transport'

/** Takes every request dispatched on `target`, the presence probe too, and answers it from `backend`. */
export function fakeBridge(backend: FakeBackend, target: EventTarget = window): void {
  const transport = fakeTransport(backend)((id, payload) => {
    target.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, payload }) }))
  })
  target.addEventListener(REQUEST_EVENT, (event) => {
    event.preventDefault()
    const detail = (event as CustomEvent<unknown>).detail
    if (typeof detail === 'string') transport.send(JSON.parse(detail) as Envelope)
  })
}
