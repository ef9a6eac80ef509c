// The CSS and DOM features the page relies on, asked of the engine the program ships (WebKitGTK,
// through WebKitWebDriver): every declaration, selector and at-rule of the built style sheet, and
// the browser facilities the page's code calls. What the engine lacks must be something the page
// does without; each such case is listed below with how.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { distDir, startServer } from '../browser/harness.mjs';
import { WebKit } from './webkit.mjs';

// What WebKitGTK lacks and the page does without, and how.
const DONE_WITHOUT = {
  'field-sizing: content': 'text fields grow through GrowingTextarea (src/fields.tsx) where the engine cannot size them',
  'HTMLMediaElement.setSinkId': 'playback stays on the system output; the player routes only where the engine can (AudioPlayer)',
  '-webkit-text-size-adjust: 100%': "Tailwind's base styles, for phones: no desktop engine resizes text",
  'text-decoration: underline dotted': "Tailwind's base styles for <abbr title>, which the page has none of",
  // Tailwind makes a class of any "[word:word]" in the code, here console tags; no element carries them.
  'mcp: copy': 'a class made from a console tag',
  'session: changed': 'a class made from a console tag',
  'notes: changed': 'a class made from a console tag',
};
// Firefox's own names, in Tailwind's base styles: every other engine skips them.
const FIREFOX_ONLY = /^(selector )?.*-moz-/;

/**
 * The built style sheet's parts: declarations as "property: value", selectors of style rules and
 * the preludes of at-rules by name. A small reader for the minified sheet Vite writes: strings and
 * parentheses are kept whole, blocks nest.
 */
export function readStyleSheet(text) {
  const source = text.replace(/\/\*[^]*?\*\//g, '');
  const declarations = new Set();
  // The other declarations of each declaration's rules: where a prefixed form stands beside it.
  const beside = new Map();
  const selectors = new Set();
  const atRules = new Map();
  let i = 0;
  // Text up to one of `stops` at the top level (outside strings and parentheses).
  const until = (stops) => {
    let out = '';
    let depth = 0;
    while (i < source.length) {
      const c = source[i];
      if (c === '"' || c === "'") {
        const end = source.indexOf(c, i + 1);
        out += source.slice(i, end + 1);
        i = end + 1;
        continue;
      }
      if (c === '(') depth += 1;
      if (c === ')') depth -= 1;
      if (depth === 0 && stops.includes(c)) return out.trim();
      out += c;
      i += 1;
    }
    return out.trim();
  };
  const readDeclarations = (checked) => {
    const rule = [];
    while (i < source.length && source[i] !== '}') {
      const declaration = until(';}');
      if (source[i] === ';') i += 1;
      const colon = declaration.indexOf(':');
      if (colon < 0 || !checked) continue;
      const property = declaration.slice(0, colon).trim();
      const value = declaration.slice(colon + 1).replace(/!important\s*$/, '').trim();
      if (!property.startsWith('--')) rule.push(`${property}: ${value}`);
    }
    i += 1;
    for (const declaration of rule) {
      declarations.add(declaration);
      if (!beside.has(declaration)) beside.set(declaration, new Set());
      for (const other of rule) if (other !== declaration) beside.get(declaration).add(other);
    }
  };
  const readRules = () => {
    while (i < source.length) {
      while (/\s/.test(source[i] ?? '')) i += 1;
      if (i >= source.length) return;
      if (source[i] === '}') {
        i += 1;
        return;
      }
      const prelude = until('{;');
      if (source[i] === ';') {
        i += 1;
        continue;
      }
      i += 1;
      const at = /^@([\w-]+)\s*(.*)$/s.exec(prelude);
      if (!at) {
        selectors.add(prelude);
        readDeclarations(true);
        continue;
      }
      const [, name, rest] = at;
      if (!atRules.has(name)) atRules.set(name, new Set());
      atRules.get(name).add(rest);
      if (name === 'keyframes') readKeyframes();
      else if (name === 'font-face' || name === 'property') readDeclarations(false);
      else readRules();
    }
  };
  const readKeyframes = () => {
    for (;;) {
      while (/\s/.test(source[i] ?? '')) i += 1;
      if (i >= source.length || source[i] === '}') {
        i += 1;
        return;
      }
      until('{');
      i += 1;
      readDeclarations(true);
    }
  };
  readRules();
  return { declarations, beside, selectors, atRules };
}

// What the engine makes of the sheet's parts; runs in the page.
function askEngine(declarations, beside, selectors, media, others) {
  const sheet = new CSSStyleSheet();
  const parses = (rule) => {
    try {
      sheet.insertRule(rule, 0);
      sheet.deleteRule(0);
      return true;
    } catch {
      return false;
    }
  };
  const missing = [];
  // Each declaration as the engine's own parser takes it: one it does not know is dropped. (A
  // value with var() is kept whole until the variable is known, so that asks for the property.)
  // A declaration the engine drops is still had when the same rule gives it the prefixed form.
  const probe = document.createElement('div');
  const parsed = (declaration) => {
    probe.style.cssText = declaration;
    return probe.style.length > 0;
  };
  for (const declaration of declarations) {
    if (parsed(declaration)) continue;
    const prefixed = `-webkit-${declaration.slice(0, declaration.indexOf(':'))}:`;
    if ((beside[declaration] ?? []).some((other) => other.startsWith(prefixed) && parsed(other))) continue;
    missing.push(declaration);
  }
  for (const selector of selectors) if (!parses(`${selector}{}`)) missing.push(`selector ${selector}`);
  for (const query of media) if (matchMedia(query).media === 'not all') missing.push(`@media ${query}`);
  for (const [name, preludes] of Object.entries(others)) {
    for (const prelude of preludes) {
      const rule = name === 'property' ? `@property ${prelude}{syntax:'*';inherits:false}` : `@${name} ${prelude}{}`;
      if (!parses(rule)) missing.push(`@${name} ${prelude}`);
    }
  }
  return missing;
}

// The browser facilities the page's code uses, each as a test run in the page.
const FACILITIES = {
  ResizeObserver: () => typeof ResizeObserver === 'function',
  'matchMedia (prefers-reduced-motion)': () => matchMedia('(prefers-reduced-motion: reduce)').media !== 'not all',
  'matchMedia (prefers-color-scheme)': () => matchMedia('(prefers-color-scheme: dark)').media !== 'not all',
  'matchMedia change events': () => typeof matchMedia('(prefers-color-scheme: dark)').addEventListener === 'function',
  'localStorage and the storage event': () => typeof localStorage.setItem === 'function' && typeof StorageEvent === 'function',
  'document.fonts': () => typeof document.fonts?.ready?.then === 'function' && typeof document.fonts.addEventListener === 'function',
  'CSS.supports': () => typeof CSS.supports === 'function',
  'Element.scrollIntoView with options': () => typeof Element.prototype.scrollIntoView === 'function',
  'Element.scrollTo': () => typeof Element.prototype.scrollTo === 'function',
  'focus({preventScroll})': () => {
    let asked = false;
    document.createElement('button').focus({ get preventScroll() { asked = true; return true; } });
    return asked;
  },
  PointerEvent: () => typeof PointerEvent === 'function',
  'requestAnimationFrame': () => typeof requestAnimationFrame === 'function',
  'canvas 2D': () => !!document.createElement('canvas').getContext('2d'),
  'document.getAnimations': () => typeof document.getAnimations === 'function',
  'visibilitychange and pagehide': () => 'visibilityState' in document && 'onpagehide' in window,
  'navigator.clipboard.writeText': () => typeof navigator.clipboard?.writeText === 'function',
  'navigator.mediaDevices.enumerateDevices': () => typeof navigator.mediaDevices?.enumerateDevices === 'function',
  'devicechange event': () => 'ondevicechange' in (navigator.mediaDevices ?? {}),
  'HTMLMediaElement.setSinkId': () => 'setSinkId' in HTMLMediaElement.prototype,
  'String.normalize (NFD)': () => 'é'.normalize('NFD').length === 2,
  'Unicode property escapes': () => /\p{Diacritic}/u.test('\u0301') && /\p{L}\p{N}/u.test('a1'),
  'Intl.NumberFormat': () => new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 }).format(1.5) === '1,5',
  'Intl.DateTimeFormat with hour and minute': () =>
    new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit' }).format(new Date(2025, 0, 5, 9, 7)) === '09:07',
  structuredClone: () => typeof structuredClone === 'function',
  'EventSource, fetch and Promise': () => typeof fetch === 'function' && typeof Promise.allSettled === 'function',
};

let server;
let webkit;
let sheet;
before(async () => {
  const css = (await readdir(join(distDir, 'assets'))).find((name) => name.endsWith('.css'));
  sheet = readStyleSheet(await readFile(join(distDir, 'assets', css), 'utf8'));
  server = await startServer();
  webkit = await WebKit.start();
  // An empty page of the served origin: a secure context, as the program's own pages are.
  await webkit.goto(`${server.origin}/__writer.html`);
});
after(async () => {
  await webkit?.close();
  await server?.close();
});

describe(`the page's features in WebKitGTK`, { timeout: 300_000 }, () => {
  it('reads the style sheet whole', () => {
    // The reader finds what a sheet of this size holds; a reader gone wrong finds next to nothing.
    assert.ok(sheet.declarations.size > 400 && sheet.selectors.size > 300, `${sheet.declarations.size} declarations, ${sheet.selectors.size} selectors`);
    assert.ok(sheet.declarations.has('field-sizing: content'));
    assert.ok(sheet.atRules.get('keyframes')?.size > 20 && sheet.atRules.get('container')?.size > 0);
  });

  it('has every declaration, selector and at-rule of the style sheet, or the page does without', async (t) => {
    const { media = new Set(), 'font-face': _fonts, keyframes: _frames, ...others } = Object.fromEntries(sheet.atRules);
    const beside = Object.fromEntries([...sheet.beside].map(([declaration, others]) => [declaration, [...others]]));
    const missing = await webkit.run(askEngine, [...sheet.declarations], beside, [...sheet.selectors], [...media],
      Object.fromEntries(Object.entries(others).map(([name, preludes]) => [name, [...preludes]])));
    for (const m of missing) t.diagnostic(`WebKitGTK ${webkit.version} lacks ${m}: ${DONE_WITHOUT[m] ?? (FIREFOX_ONLY.test(m) ? "Firefox's own" : 'NOT DONE WITHOUT')}`);
    assert.deepEqual(missing.filter((m) => !DONE_WITHOUT[m] && !FIREFOX_ONLY.test(m)), [], `missing in WebKitGTK ${webkit.version}`);
  });

  it('has every browser facility the page calls, or the page does without', async (t) => {
    const results = {};
    for (const [name, test] of Object.entries(FACILITIES)) results[name] = await webkit.run(test).catch((error) => String(error));
    for (const [name, result] of Object.entries(results)) {
      t.diagnostic(`${name}: ${result === true ? 'yes' : `no (${DONE_WITHOUT[name] ?? result})`}`);
    }
    const missing = Object.keys(results).filter((name) => results[name] !== true && !DONE_WITHOUT[name]);
    assert.deepEqual(missing, [], `missing in WebKitGTK ${webkit.version}: ${JSON.stringify(results)}`);
  });
});
