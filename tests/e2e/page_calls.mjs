// Calls from the test into the page's world, the way the page itself reaches the bridge.

// Sends one request through the bridge; resolves with {ok, value}.
export function invoke(wd, cmd, payload = {}) {
  return wd.executeAsync(
    `const [cmd, payload, done] = arguments;
     const callback = (window.__e2eNext = (window.__e2eNext || 1000000) + 2);
     const error = callback + 1;
     const onReply = (event) => {
       const message = JSON.parse(event.detail);
       if (message.id !== callback && message.id !== error) return;
       removeEventListener('tavrune-ipc-reply', onReply);
       done({ ok: message.id === callback, value: message.payload });
     };
     addEventListener('tavrune-ipc-reply', onReply);
     const request = new CustomEvent('tavrune-ipc',
       { detail: JSON.stringify({ cmd, callback, error, payload }), cancelable: true });
     if (dispatchEvent(request)) done({ ok: false, value: 'no bridge' });`,
    [cmd, payload],
  )
}

// Subscribes the page callback `handler` to `event`; every call it gets is kept in
// window.__heard[handler]. Resolves with the event id.
export async function listen(wd, event, handler) {
  await wd.execute(
    `const [handler] = arguments;
     window.__heard = window.__heard || {};
     if (!window.__heard[handler]) {
       window.__heard[handler] = [];
       addEventListener('tavrune-ipc-reply', (e) => {
         const message = JSON.parse(e.detail);
         if (message.id === handler) window.__heard[handler].push(message.payload);
       });
     }`,
    [handler],
  )
  const answer = await invoke(wd, 'plugin:event|listen', { event, target: { kind: 'Any' }, handler })
  if (!answer.ok) throw new Error(`listen refused: ${answer.value}`)
  return answer.value
}

export function heard(wd, handler) {
  return wd.execute('return (window.__heard && window.__heard[arguments[0]]) || []', [handler])
}
