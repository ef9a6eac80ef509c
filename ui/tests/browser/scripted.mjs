// Scripted commands and a scripted desktop on top of the fake shell: each command is answered by a
// function of the test (a thrown text rejects the call), and the window operations act on a small
// model of windows and monitors kept in the test, in physical pixels like the real shell's.
import { exposeCounted, installFakeShell } from './harness.mjs';

/** Installs the fake shell with `handlers` ({command: (args, label) => value}); returns the call log. */
export function scriptCommands(context, handlers) {
  return installFakeShell(context, (command, args, { label }) => handlers[command]?.(args, label));
}

const WINDOW_OPS = [
  'show', 'hide', 'unminimize', 'setFocus', 'startDragging', 'outerPosition', 'outerSize', 'setPosition',
  'currentMonitor', 'primaryMonitor', 'monitorFromPoint',
];

function within(monitor, x, y) {
  return x >= monitor.position.x && y >= monitor.position.y
    && x < monitor.position.x + monitor.size.width && y < monitor.position.y + monitor.size.height;
}

/**
 * A desktop of `monitors` (the first is primary) and `windows` ({label: {x, y, width, height}});
 * returns {ops, windows}: every window operation as [label, op, ...args], and the live window model.
 */
export async function fakeDesktop(context, { monitors, windows }) {
  const ops = [];
  const model = structuredClone(windows);
  const find = (label) => {
    if (!model[label]) throw new Error(`window ${label} not found`);
    return model[label];
  };
  const monitorAt = (x, y) => monitors.find((m) => within(m, x, y)) ?? null;
  const act = {
    show: (self, label) => { find(label ?? self).visible = true; },
    hide: (self, label) => { find(label ?? self).visible = false; },
    unminimize: (self, label) => { find(label ?? self); },
    setFocus: (self, label) => { find(label ?? self); },
    startDragging: () => {},
    outerPosition: (self, label) => { const w = find(label ?? self); return { x: w.x, y: w.y }; },
    outerSize: (self, label) => { const w = find(label ?? self); return { width: w.width, height: w.height }; },
    setPosition: (self, x, y, unit) => {
      const w = find(self);
      const scale = unit === 'physical' ? 1 : (monitorAt(w.x, w.y)?.scaleFactor ?? 1);
      Object.assign(w, { x: Math.round(x * scale), y: Math.round(y * scale) });
    },
    currentMonitor: (self) => { const w = find(self); return monitorAt(w.x, w.y); },
    primaryMonitor: () => monitors[0] ?? null,
    monitorFromPoint: (_self, x, y) => monitorAt(x, y),
  };
  await exposeCounted(context, '__desktop', (_source, label, op, args) => {
    ops.push([label, op, ...args]);
    try {
      return { ok: true, value: act[op](label, ...args) ?? null };
    } catch (error) {
      return { ok: false, value: error.message };
    }
  });
  await context.addInitScript((names) => {
    const label = new URLSearchParams(location.search).get('label') ?? 'main';
    for (const name of names) {
      window.__ORLAVINE__.window[name] = (...args) =>
        window.__fakeCall('__desktop', label, name, args);
    }
  }, WINDOW_OPS);
  return { ops, windows: model };
}
