// Transport of the GTK shell: a script-message handler with reply. The native
// side answers every message with the JSON text {"ok": bool, "value": ...} and
// delivers events by calling the deliver function with arguments.
const handler = window.webkit.messageHandlers.orlavine;

function send(message) {
  return handler.postMessage(JSON.stringify(message)).then((text) => JSON.parse(text));
}

function connectEvents(deliver) {
  Object.defineProperty(window, '__ORLAVINE_DELIVER__', {
    value: (event, payloadText) => deliver(event, JSON.parse(payloadText)),
    writable: false,
    configurable: false,
  });
}
