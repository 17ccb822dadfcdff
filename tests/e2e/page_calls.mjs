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

// Sends a request whose text is put together in the page from `parts`: texts as they are and
// numbers as single UTF-16 code units, so that no JSON writer sees the text. A plain request
// follows it, and since the program answers in order, its answer marks the end: resolves with
// the raw request's answer {ok, value}, or null when it got none before that.
export function invokeRawText(wd, parts, callback, error) {
  return wd.executeAsync(
    `const [parts, callback, error, done] = arguments;
     const text = parts.map((p) => (typeof p === 'number' ? String.fromCharCode(p) : p)).join('');
     const marker = callback + 1000000;
     let answer = null;
     const onReply = (event) => {
       const message = JSON.parse(event.detail);
       if (message.id === callback || message.id === error) {
         if (answer !== null) answer.twice = true;
         else answer = { ok: message.id === callback, value: message.payload };
       } else if (message.id === marker || message.id === marker + 1) {
         removeEventListener('tavrune-ipc-reply', onReply);
         done(answer);
       }
     };
     addEventListener('tavrune-ipc-reply', onReply);
     for (const detail of [text, JSON.stringify({ cmd: 'is_monitoring', callback: marker, error: marker + 1, payload: {} })]) {
       if (dispatchEvent(new CustomEvent('tavrune-ipc', { detail, cancelable: true }))) done('no bridge');
     }`,
    [parts, callback, error],
  )
}
