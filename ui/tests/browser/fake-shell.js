// A page-side shell for the browser tests, installed before the app's scripts. The window label
// comes from the page's query (?label=widget); "__unreadable" makes reading it throw. Commands and
// page-to-page events go to the test through bindings, so every page shares one event bus.
(() => {
  const params = new URLSearchParams(location.search);
  const label = params.get('label');
  const listeners = new Map();
  const ok = () => Promise.resolve();
  // Window operations are noted in the page (window.__shellOps) for the tests to read.
  window.__shellOps = [];
  const noted = (name) => (...args) => {
    window.__shellOps.push([name, ...args]);
    return Promise.resolve();
  };
  let maximized = false;
  const win = {
    show: ok, hide: ok, unminimize: ok, setFocus: ok, minimize: noted('minimize'), close: noted('close'),
    toggleMaximize: (...args) => {
      maximized = !maximized;
      return noted('toggleMaximize')(...args);
    },
    startDragging: noted('startDragging'), setPosition: ok,
    isMaximized: () => Promise.resolve(maximized),
    outerPosition: () => Promise.resolve({ x: 0, y: 0 }),
    outerSize: () => Promise.resolve({ width: innerWidth, height: innerHeight }),
    currentMonitor: () => Promise.resolve(null),
    primaryMonitor: () => Promise.resolve(null),
    monitorFromPoint: () => Promise.resolve(null),
    onResized: () => () => {},
    onFocusChanged: () => () => {},
  };
  if (label === '__unreadable') {
    Object.defineProperty(win, 'label', { get() { throw new Error('label unavailable'); } });
  } else if (label !== null) {
    win.label = label;
  }
  window.__fakeDeliver = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  // Every call to the test goes through here: the counts of calls sent and replies received let a
  // test wait until the page has handled every answer and sends nothing more (harness `settled`).
  window.__fakeSent = 0;
  window.__fakeReceived = 0;
  window.__fakeDocument = `${Date.now()}-${Math.random()}`;
  window.__fakeCall = (binding, ...args) => {
    window.__fakeSent += 1;
    return window[binding](window.__fakeDocument, ...args).then((r) => {
      window.__fakeReceived += 1;
      return r.ok ? r.value : Promise.reject(r.value);
    });
  };
  const invoke = (command, args) => window.__fakeCall('__fakeInvoke', label, command, args ?? {});
  window.__ORLAVINE__ = {
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit: (event, payload) => window.__fakeEmit(null, event, payload ?? null),
    emitTo: (target, event, payload) => window.__fakeEmit(target, event, payload ?? null),
    window: win,
    // The save dialog answers like a command named "__dialog_save" (null when the test gives no reply).
    dialog: { save: (options) => invoke('__dialog_save', options) },
    app: { getVersion: () => Promise.resolve('0.2.3') },
    // A test offers an update by setting window.__fakeUpdate ({version}) or makes checks fail with
    // window.__fakeUpdateError.
    updater: {
      check: () => {
        window.__updateChecks = (window.__updateChecks ?? 0) + 1;
        if (window.__fakeUpdateError) return Promise.reject(window.__fakeUpdateError);
        return Promise.resolve(window.__fakeUpdate ?? null);
      },
      downloadAndInstall: noted('downloadAndInstall'),
    },
    process: { relaunch: noted('relaunch') },
    audioBase: 'orlavine-audio://localhost/',
    // The service origin the program uses, unlike the build's default.
    serviceBase: 'https://service.orlavine.test',
  };
})();
