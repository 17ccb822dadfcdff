// The one road between the page and the native side.
//
// What the desktop shell must provide
// ===================================
//
// The page and the shell's bridge talk through two DOM events on `window`. DOM events cross
// script worlds, so the shell keeps its message handler and its bridge script in an isolated
// world of the top frame, out of reach of the page's own world and of any frame.
//
// Page to shell. For every request the page dispatches, synchronously,
//
//     new CustomEvent("tavrune-ipc", { detail: TEXT, cancelable: true })
//
// where TEXT is the JSON text of the envelope
//
//     { "cmd": string, "callback": number, "error": number, "payload": object }
//
//   cmd       a program command ("get_config") or a shell command ("plugin:updater|check")
//   callback  id of the page callback that takes the answer's JSON value
//   error     id of the page callback that takes the error text
//   payload   the argument object (camelCase keys for the program's commands)
//
// The bridge calls preventDefault() on every "tavrune-ipc" event it takes. An event that
// nobody cancels means there is no bridge: the page rejects that request at once with
// "native bridge unavailable". At start the page dispatches one such event with detail null,
// a presence probe: the bridge cancels it and forwards nothing. A cancelled probe is how the
// page chooses this transport over its in-page stand-in.
//
// Shell to page. To call a page callback the bridge dispatches
//
//     new CustomEvent("tavrune-ipc-reply", { detail: TEXT })
//
// where TEXT is the JSON text of { "id": number, "payload": any JSON value }. Every request
// ends with exactly one call: `callback` with the answer's value, or `error` with the error
// text as a JSON string; the page then forgets both ids. Callbacks are run in the order the
// replies are dispatched; a reply to an id the page no longer holds is ignored. Details are
// JSON texts, never objects, because objects do not cross script worlds intact. The shell may
// hold event handler calls back for a moment to dispatch them together (the shell for WebKitGTK:
// at most 100 ms); it never holds back an answer or a channel message, and never dispatches a
// reply before one that was sent ahead of it.
//
// Shell commands that carry callback ids in their arguments:
//
//   "plugin:event|listen"    {event: name, target: {kind: "Any"}, handler: id}
//                            answers an event id (number). Each event of that name then calls
//                            `handler` with {event: name, id: event id, payload: JSON payload}.
//   "plugin:event|unlisten"  {event: name, eventId: id}; answers null. The page has already
//                            dropped the handler when it sends this.
//   "plugin:updater|download_and_install"
//                            {update: id of the update that "plugin:updater|check" answered,
//                            onEvent: id}. While it runs the shell calls `onEvent` with
//                            {event: "Started", data: {contentLength: number | null}},
//                            {event: "Progress", data: {chunkLength: number}} with the bytes
//                            received since the last one (at most one each 100 ms or 64 KiB;
//                            their sum is every byte received), and {event: "Finished"} when the
//                            download is complete, all before the request's own answer (null,
//                            once installed). The page drops `onEvent` when the request ends.
//
// Other shell commands the page calls: "plugin:app|version" {} answers the version text;
// "plugin:updater|check" {} answers null when there is no update, else an object with at least
// {id: number, version: string}; "plugin:process|restart" {} restarts the program.
//
// How the shell's bridge for WebKitGTK does this: its message handler is registered with reply
// in world W, and its script is injected at document start into W, top frame only. On WebKitGTK
// 2.50 the page's world does not see the handler, a preventDefault() made in W is seen by the
// page's dispatchEvent, and text details arrive intact in both directions. The promise of
// postMessage only acknowledges (it resolves with null): the answer comes later, when native code
// evaluates the reply function in W with the page's own random token, which dispatches the reply
// event. Only a rejected postMessage answers directly, to the request's `error` callback.
//
//     const page = RANDOM_TOKEN
//     const deliver = (text) =>
//       dispatchEvent(new CustomEvent("tavrune-ipc-reply", { detail: text }))
//     addEventListener("tavrune-ipc", (e) => {
//       e.preventDefault()
//       if (typeof e.detail !== "string") return
//       webkit.messageHandlers.tavrune.postMessage({ page, detail: e.detail }).catch((err) =>
//         deliver(JSON.stringify({ id: JSON.parse(e.detail).error, payload: String(err.message) })))
//     })
//     globalThis.__tavruneReply = (from, text) => { if (from === page) deliver(text) }

/** One request from the page to the native side. */
export interface Envelope {
  cmd: string
  callback: number
  error: number
  payload: Record<string, unknown>
}

/** Runs the page callback `id` with a JSON value from the native side. */
export type Deliver = (id: number, payload: unknown) => void

/** Carries requests to the native side; replies come back through the Deliver it was made with. */
export interface Transport {
  send(envelope: Envelope): void
}

export type TransportFactory = (deliver: Deliver) => Transport

export const REQUEST_EVENT = 'tavrune-ipc'
export const REPLY_EVENT = 'tavrune-ipc-reply'
export const NO_BRIDGE = 'native bridge unavailable'

/** True when a bridge in the page cancels the presence probe. */
export function bridgePresent(target: EventTarget = window): boolean {
  const probe = new CustomEvent(REQUEST_EVENT, { detail: null, cancelable: true })
  return !target.dispatchEvent(probe)
}

/** The transport over the shell's bridge described above. */
export function nativeTransport(target: EventTarget = window): TransportFactory {
  return (deliver) => {
    target.addEventListener(REPLY_EVENT, (event) => {
      const detail = (event as CustomEvent<unknown>).detail
      if (typeof detail !== 'string') return
      let message: unknown
      try {
        message = JSON.parse(detail)
      } catch {
        return
      }
      if (typeof message !== 'object' || message === null) return
      const { id, payload } = message as { id?: unknown; payload?: unknown }
      if (typeof id === 'number') deliver(id, payload)
    })
    return {
      send(envelope) {
        const request = new CustomEvent(REQUEST_EVENT, {
          detail: JSON.stringify(envelope),
          cancelable: true,
        })
        if (target.dispatchEvent(request)) deliver(envelope.error, NO_BRIDGE)
      },
    }
  }
}

/** Used when there is neither a bridge nor a stand-in: every request fails at once. */
export const absentTransport: TransportFactory = (deliver) => ({
  send(envelope) {
    queueMicrotask(() => deliver(envelope.error, NO_BRIDGE))
  },
})
