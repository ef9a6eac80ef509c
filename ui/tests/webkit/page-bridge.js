// The WebKit suite's side of the page, loaded before the fake shell (../browser/fake-shell.js) and
// the app. WebDriver has no bindings or init scripts: the fake shell's calls go to the suite's
// server over the page's own origin, and the server's events come back on an event stream. The
// page's query carries what the scene sets before the app starts: `storage` (preferences, JSON)
// and `clock` (a start time: the page's timers then move on when the suite says so, see below).
(() => {
  const params = new URLSearchParams(location.search);
  const label = params.get('label') ?? 'main';
  // Each scene starts as a fresh installation with only the preferences it names.
  localStorage.clear();
  for (const [key, value] of Object.entries(JSON.parse(params.get('storage') ?? '{}'))) localStorage.setItem(key, value);

  const post = (path, body) =>
    fetch(path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })
      .then((response) => response.json());
  window.__fakeInvoke = (_document, from, command, args) => post('/__webkit/invoke', { label: from, command, args });
  window.__fakeEmit = (target, event, payload) => post('/__webkit/emit', { target, event, payload });
  const events = new EventSource(`/__webkit/events?label=${encodeURIComponent(label)}`);
  events.onmessage = (message) => {
    const { event, payload, script, arg, held } = JSON.parse(message.data);
    // A call the program holds open: the page is at rest while it waits for it.
    if (held) window.__fakeHeld = (window.__fakeHeld ?? 0) + 1;
    // A script is the program's own reach into the page (a fake command delivering an event).
    else if (script) new Function(`return (${script})`)()(arg);
    else window.__fakeDeliver?.(event, payload);
  };

  // Every view transition the page starts, counted: the program's engine must never run one.
  window.__viewTransitions = 0;
  const start = Document.prototype.startViewTransition;
  if (typeof start === 'function') {
    Document.prototype.startViewTransition = function (...args) {
      window.__viewTransitions += 1;
      return start.apply(this, args);
    };
  }

  // A clock that runs with real time from the scene's start time, and that the suite can move on
  // at once (`__clock.runFor(ms)`): the timers due by then fire in order, each after the page has
  // handled what the one before started. Only timers and dates are moved, not animation frames.
  if (!params.has('clock')) return;
  const RealDate = Date;
  const realNow = Date.now.bind(Date);
  const realSetTimeout = window.setTimeout.bind(window);
  const realClearTimeout = window.clearTimeout.bind(window);
  let offset = Number(params.get('clock')) - realNow();
  const now = () => realNow() + offset;
  window.Date = class extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now());
      else super(...args);
    }
    static now() {
      return now();
    }
  };
  const timers = new Map();
  let nextId = 1;
  const arm = (id) => {
    const timer = timers.get(id);
    realClearTimeout(timer.real);
    timer.real = realSetTimeout(() => fire(id), Math.max(0, timer.due - now()));
  };
  const fire = (id) => {
    const timer = timers.get(id);
    if (!timer) return;
    realClearTimeout(timer.real);
    if (timer.every) {
      timer.due += timer.every;
      arm(id);
    } else {
      timers.delete(id);
    }
    timer.fn(...timer.args);
  };
  const add = (fn, ms, args, every) => {
    const id = nextId++;
    const wait = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn: typeof fn === 'function' ? fn : () => {}, args, due: now() + wait, every: every ? Math.max(1, wait) : 0 });
    arm(id);
    return id;
  };
  const clear = (id) => {
    const timer = timers.get(id);
    if (!timer) return;
    realClearTimeout(timer.real);
    timers.delete(id);
  };
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  window.clearTimeout = clear;
  window.clearInterval = clear;
  const task = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  window.__clock = {
    async runFor(ms) {
      const target = now() + ms;
      for (;;) {
        let next = null;
        for (const [id, timer] of timers) {
          if (timer.due <= target && (next === null || timer.due < timers.get(next).due)) next = id;
        }
        if (next === null) break;
        offset += Math.max(0, timers.get(next).due - now());
        fire(next);
        for (let i = 0; i < 5; i++) await task();
      }
      offset += Math.max(0, target - now());
      for (const id of timers.keys()) arm(id);
    },
  };
})();
