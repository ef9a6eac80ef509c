// The page-side bridge: window.__ORLAVINE__. Expects CONFIG ({label, audioBase, serviceBase}),
// send(message) -> Promise<{ok, value}> and connectEvents(deliver) from the
// transport part in front of it.
const listeners = new Map();

function deliver(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const handler of Array.from(set)) {
    try {
      handler(payload);
    } catch (e) {
      console.error('[bridge]', e);
    }
  }
}

function call(kind, name, args) {
  const message = { kind: kind, name: String(name), args: args === undefined || args === null ? {} : args };
  return send(message).then((r) => {
    if (r && r.ok === true) return r.value;
    throw r ? r.value : 'no reply';
  });
}

const op = (name, args) => call('shell', name, args);

const done = () => undefined;

// Each private-notes save carries the whole text, so the one sent last must be
// stored last: a save goes out only after the one before it has answered,
// whatever order the transport would deliver them in.
let notesQueue = Promise.resolve();
function invoke(command, args) {
  if (String(command) !== 'update_private_notes') return call('invoke', command, args);
  const result = notesQueue.then(() => call('invoke', command, args));
  notesQueue = result.then(done, done);
  return result;
}

const target = (label) => (label === undefined || label === null ? {} : { label: label });

function listen(event, handler) {
  const name = String(event);
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = (payload) => handler(payload);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

const bridge = {
  invoke: invoke,
  listen: listen,
  emit: (event, payload) => op('event.emit', { event: String(event), payload: payload === undefined ? null : payload }).then(done),
  emitTo: (label, event, payload) =>
    op('event.emitTo', { label: String(label), event: String(event), payload: payload === undefined ? null : payload }).then(done),
  window: Object.freeze({
    label: CONFIG.label,
    show: (label) => op('window.show', target(label)).then(done),
    hide: (label) => op('window.hide', target(label)).then(done),
    unminimize: (label) => op('window.unminimize', target(label)).then(done),
    setFocus: (label) => op('window.setFocus', target(label)).then(done),
    minimize: (label) => op('window.minimize', target(label)).then(done),
    toggleMaximize: (label) => op('window.toggleMaximize', target(label)).then(done),
    isMaximized: (label) => op('window.isMaximized', target(label)),
    close: (label) => op('window.close', target(label)).then(done),
    startDragging: () => op('window.startDragging').then(done),
    outerPosition: (label) => op('window.outerPosition', target(label)),
    outerSize: (label) => op('window.outerSize', target(label)),
    setPosition: (x, y, unit) =>
      op('window.setPosition', { x: x, y: y, unit: unit === 'physical' ? 'physical' : 'logical' }).then(done),
    currentMonitor: () => op('window.currentMonitor'),
    primaryMonitor: () => op('window.primaryMonitor'),
    monitorFromPoint: (x, y) => op('window.monitorFromPoint', { x: x, y: y }),
    onResized: (handler) => listen('orlavine://resized', handler),
    onFocusChanged: (handler) => listen('orlavine://focus', handler),
  }),
  dialog: Object.freeze({ save: (options) => op('dialog.save', options || {}) }),
  app: Object.freeze({ getVersion: () => op('app.getVersion') }),
  updater: Object.freeze({
    check: () => op('updater.check'),
    downloadAndInstall: () => op('updater.downloadAndInstall').then(done),
  }),
  process: Object.freeze({ relaunch: () => op('process.relaunch').then(done) }),
  audioBase: CONFIG.audioBase,
  serviceBase: CONFIG.serviceBase,
};

Object.defineProperty(window, '__ORLAVINE__', { value: Object.freeze(bridge), writable: false, configurable: false });
connectEvents(deliver);
