/*
 * Builds the two document-start scripts as JavaScript text. The bridge script runs in the bridge's
 * own world. It draws a random page token, forwards the string detail of each 'tavrune-ipc' event
 * to the native handler along with that token, and defines the reply function through which native
 * code hands replies back as 'tavrune-ipc-reply' events. The facilities script runs in the page's
 * world. It sends its requests as 'tavrune-ipc' events and settles promises from the reply events,
 * so the two scripts meet only through DOM events.
 */
#include "shell/page_scripts.h"

#include "shell/reply_script.h"

namespace tavrune::shell {

// The token is four random 32-bit words written as zero-padded hex, 32 characters in all. The
// listener cancels each request event, which tells the sender that a bridge took it. When posting
// fails, it answers the envelope's error id with the failure text, so the caller's promise
// rejects.
std::string bridge_script() {
    std::string script = R"JS((() => {
  const handler = window.webkit.messageHandlers.tavrune;
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const page = Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
  const deliver = (text) => dispatchEvent(new CustomEvent('tavrune-ipc-reply', { detail: text }));
  addEventListener('tavrune-ipc', (event) => {
    event.preventDefault();
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    handler.postMessage({ page, detail }).catch((error) => {
      try {
        const id = JSON.parse(detail).error;
        deliver(JSON.stringify({ id, payload: String((error && error.message) || error) }));
      } catch (_) {}
    });
  });
  Object.defineProperty(globalThis, ')JS";
    // The reply function's name is spliced into the property name, so it matches the name
    // reply_script calls. defineProperty without flags leaves the property non-writable and
    // non-configurable. The function delivers only texts that come with this page's token.
    script += reply_function;
    script += R"JS(', {
    value: (from, text) => { if (from === page) deliver(text); },
  });
})();
)JS";
    return script;
}

// Returns an empty script when neither facility is on. Each invoke takes two fresh ids counting
// down: -1 and -2 for the first call, -3 and -4 for the next. A reply carrying either id settles
// the promise and removes both ids. If the request event is left uncancelled, no bridge listened,
// so the call rejects at once.
std::string facilities_script(const PageFacilities& facilities) {
    if (!facilities.dialog && !facilities.opener) {
        return {};
    }
    std::string script = R"JS((() => {
  let next = -1;
  const pending = new Map();
  addEventListener('tavrune-ipc-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    const settle = message && pending.get(message.id);
    if (settle) settle(message.id, message.payload);
  });
  const invoke = (cmd, payload) => new Promise((resolve, reject) => {
    const callback = next--;
    const error = next--;
    const settle = (id, value) => {
      pending.delete(callback);
      pending.delete(error);
      (id === callback ? resolve : reject)(value);
    };
    pending.set(callback, settle);
    pending.set(error, settle);
    const request = new CustomEvent('tavrune-ipc',
      { detail: JSON.stringify({ cmd, callback, error, payload }), cancelable: true });
    if (dispatchEvent(request)) settle(error, 'native bridge unavailable');
  });
)JS";
    // alert does not wait and ignores failures. confirm resolves true only when the native answer
    // is exactly true, and false on any rejection.
    if (facilities.dialog) {
        script += R"JS(  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: text(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|message', { message: text(message), buttons: 'OkCancel' }).then(
      (chosen) => chosen === true, () => false);
)JS";
    }
    // Only left clicks not already handled are taken, on a link that is opened with Ctrl, Shift or
    // target _blank and has an http, https, mailto or tel address. All other clicks keep their
    // default behaviour.
    if (facilities.opener) {
        script += R"JS(  addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(event.ctrlKey || event.shiftKey || link.target === '_blank')) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
)JS";
    }
    script += "})();\n";
    return script;
}

}  // namespace tavrune::shell
