/*
 * Holds the two scripts that connect the page to the window. A page call travels as a kivo-call
 * event to the relay, which posts it to the native handler and returns the answer as a kivo-reply
 * event with the same id. Events from the native side enter through kivoDeliver and reach the page
 * as kivo-event. The event names and the fields of their details are written out in both strings
 * and must change together. The relay has to be listening before the page calls, since a call
 * nobody hears leaves its promise pending.
 */
#include "window/bridge_script.hpp"

namespace kivo_desktop::window {

// The call's id is never sent to the native handler; the closure around each postMessage keeps it,
// so answers may arrive in any order and still find their call. A postMessage that throws at once
// is answered with an err envelope, so the page's promise is rejected instead of hanging.
std::string_view relay_script() {
  // A rejection text that begins with a brace and a quote passes through untouched: {"ok":5} stays
  // as it is, while a plain text such as timeout becomes {"err":"timeout"}. An envelope written
  // with a space after the brace would be taken for a failure.
  return R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.kivo;
  // Calls and answers cross between the page's world and this one as events dispatched on the
  // window: each is read at once, within the script that sends it. Only a document of the page's
  // own origin can dispatch on this window.
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const Sent = CustomEvent;
  // `window` follows the frame to its next document, while an answer can still come to this
  // one after the frame moved on: it must not reach the next document's calls, whose ids start
  // again at 1.
  const home = document;
  const post = (type, detail) => {
    if (window.document === home) dispatch(new Sent(type, { detail }));
  };
  const failed = (error) => JSON.stringify({ err: String((error && error.message) || error) });
  // The window answers every call with a rejection whose text is the answer's envelope, {"ok":
  // value} or {"err": sentence} (it makes no script values of its own); any other rejection is
  // the engine's own failure.
  const answered = (error) => {
    const text = error && error.message;
    return typeof text === 'string' && text.startsWith('{"') ? text : failed(error);
  };
  window.addEventListener('kivo-call', (event) => {
    const data = event.detail;
    if (data === null || typeof data !== 'object') return;
    const id = data.id;
    let sent;
    try {
      sent = handler.postMessage({ type: String(data.type), name: String(data.name), args: String(data.args) });
    } catch (error) {
      post('kivo-reply', { id, answer: failed(error) });
      return;
    }
    sent.then((answer) => post('kivo-reply', { id, answer }),
              (error) => post('kivo-reply', { id, answer: answered(error) }));
  });
  globalThis.kivoDeliver = (name, payload) => post('kivo-event', { event: name, payload });
  // The first frame after the document is in has been painted once the task queued from
  // its animation callback runs: the window may be shown.
  const painted = () => requestAnimationFrame(() => setTimeout(() => {
    handler.postMessage({ type: 'painted', name: '', args: '' }).catch(() => {});
  }, 0));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', painted, { once: true });
  else painted();
})();)js";
}

// Each call gets the next id and a pending entry that the matching reply removes, so a repeated
// reply is ignored. The entry is stored before the dispatch because events are delivered
// synchronously and the relay can answer before dispatch returns. The first invoke sends id 1; the
// answer {"ok":true} resolves it with true, and an envelope without ok rejects with its err value.
// A call from a document the frame has left never settles.
std::string_view page_api_script() {
  // Event handlers run over a copy of the list, so one may add or remove listeners during
  // delivery, and an exception thrown by one is logged without stopping the others. The function
  // that listen returns drops the handler locally before telling the native side, so no event
  // reaches it while that call is under way. onCloseRequested waits for its handler, which may
  // therefore call preventDefault after asynchronous work, such as asking the user.
  return R"js((() => {
  'use strict';
  if (window.__kivo) return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const Sent = CustomEvent;
  window.addEventListener('kivo-reply', (event) => {
    const data = event.detail;
    if (data === null || typeof data !== 'object') return;
    const waiting = pending.get(data.id);
    if (!waiting) return;
    pending.delete(data.id);
    let envelope;
    try {
      envelope = JSON.parse(data.answer);
    } catch (_) {
      waiting.reject('The answer could not be read.');
      return;
    }
    if (envelope !== null && Object.prototype.hasOwnProperty.call(envelope, 'ok')) waiting.resolve(envelope.ok);
    else waiting.reject(envelope && envelope.err);
  });
  window.addEventListener('kivo-event', (event) => {
    const data = event.detail;
    if (data === null || typeof data !== 'object') return;
    const handlers = listeners.get(data.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: data.event, payload: data.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });
  // A script of a document the frame has left would otherwise call through the next one.
  const home = document;
  const call = (type, name, args) => new Promise((resolve, reject) => {
    if (window.document !== home) return;
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch(new Sent('kivo-call', { detail: { id, type, name: String(name),
                                                 args: JSON.stringify(args === undefined ? {} : args) } }));
  });
  const invoke = (name, args) => call('invoke', name, args);
  const framework = (operation, args) => call('op', operation, args);
  const listen = async (name, handler) => {
    const id = await framework('event.listen', { event: name });
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return async () => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
      await framework('event.unlisten', { event: name, id });
    };
  };
  const onCloseRequested = (handler) => listen('window-close-requested', async () => {
    let prevented = false;
    await handler({ preventDefault() { prevented = true; } });
    if (!prevented) await framework('window.destroy');
  });
  Object.defineProperty(window, '__kivo', {
    value: Object.freeze({ invoke, framework, listen, onCloseRequested }),
    enumerable: false, configurable: false, writable: false,
  });
})();)js";
}

}  // namespace kivo_desktop::window
