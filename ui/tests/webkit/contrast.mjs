// Contrast of the page as rendered: every shown text against what lies behind it, read from the
// computed colours (alpha, and the opacity of the boxes it sits in, composited), at rest and with
// each control of the page put in each of its states: hover, pressed and focus. The
// states are applied by a copy of the style sheet's state rules keyed to marks the check sets, so
// a control is seen in a state without the pointer or the keys taking it there. WCAG AA: 4.5:1
// for text, 3:1 for large text (24 px, or 18.66 px bold) and for the glyph of a control that has
// no text (its icon in the control's colour). A disabled control's text has no such minimum (an
// inactive control, WCAG 1.4.3): it is left out, as it is when it shows disabled at rest.

/** The problems found, one line each; runs in the page. */
export function contrastProblems() {
  const STATES = {
    hover: { self: 'data-cx-hover', up: 'data-cx-hover' },
    pressed: { self: 'data-cx-active', up: 'data-cx-active', also: 'hover' },
    focus: { self: 'data-cx-focus', up: 'data-cx-focus-within' },
  };
  // The state rules of every sheet, once per document: each pseudo-class as a mark.
  if (!document.getElementById('cx-states')) {
    const out = [];
    const copy = (rules, wrap) => {
      for (const rule of rules) {
        if (rule instanceof CSSStyleRule) {
          const text = rule.selectorText;
          if (!/:(hover|active|focus|focus-visible|focus-within|disabled)\b/.test(text)) continue;
          const marked = text
            .replace(/:focus-visible\b/g, '[data-cx-focus]')
            .replace(/:focus-within\b/g, '[data-cx-focus-within]')
            .replace(/:focus\b/g, '[data-cx-focus]')
            .replace(/:hover\b/g, '[data-cx-hover]')
            .replace(/:active\b/g, '[data-cx-active]')
            .replace(/:disabled\b/g, '[data-cx-disabled]');
          out.push(wrap(`${marked}{${rule.style.cssText}}`));
        } else if (rule.cssRules && rule.conditionText !== undefined) {
          const at = rule instanceof CSSMediaRule ? '@media' : rule instanceof CSSSupportsRule ? '@supports' : '@container';
          copy(rule.cssRules, (inner) => wrap(`${at} ${rule.conditionText}{${inner}}`));
        }
      }
    };
    for (const sheet of document.styleSheets) {
      try {
        copy(sheet.cssRules, (text) => text);
      } catch {
        // a sheet of another origin: the page has none
      }
    }
    const style = document.createElement('style');
    style.id = 'cx-states';
    style.textContent = out.join('\n');
    document.head.append(style);
  }

  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const fade = (color, under, opacity) => over({ ...color, a: color.a * opacity }, under);
  const luminance = ({ r, g, b }) => {
    const c = [r, g, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  // What the window shows where nothing is painted: the page's own surface colour behind it.
  const CANVAS = { r: 255, g: 255, b: 255, a: 1 };

  // The colours of a text (in `el`, coloured `fg`) and of what lies behind it, as seen: the
  // backgrounds of its boxes composited from the outermost in, each box's opacity applied to it
  // and everything inside. Null where a box behind it paints an image, or where it is invisible.
  const seen = (el, fg) => {
    const chain = [];
    for (let node = el; node; node = node.parentElement) chain.unshift(node);
    const walk = (i, backdrop) => {
      const style = getComputedStyle(chain[i]);
      if (style.backgroundImage !== 'none' && !style.backgroundImage.startsWith('url(')) return null;
      const local = over(parse(style.backgroundColor) ?? { r: 0, g: 0, b: 0, a: 0 }, backdrop);
      const inner = i === chain.length - 1 ? { bg: local, text: over(fg, local) } : walk(i + 1, local);
      if (!inner) return null;
      const opacity = Number(style.opacity);
      // Not seen at all in this state (a control that shows only on hover): nothing to read.
      if (opacity === 0) return null;
      return opacity >= 1 ? inner : { bg: fade(inner.bg, backdrop, opacity), text: fade(inner.text, backdrop, opacity) };
    };
    return walk(0, CANVAS);
  };

  const shown = (el) => {
    if (el.closest('[aria-hidden="true"], [inert], [hidden]')) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || style.display === 'none') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
  };
  const large = (style) => {
    const size = parseFloat(style.fontSize);
    return size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  };
  const label = (el) => (el.getAttribute('aria-label') || el.textContent || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ').slice(0, 40);

  // The texts inside `root` (and the fields' own text), each with its colours; a control without
  // text stands for its glyph.
  const texts = (root) => {
    const found = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.textContent.trim() || !el || !shown(el) || el.closest('svg, option, script, style, :disabled')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      if ([...range.getClientRects()].every((r) => r.width === 0 || r.height === 0)) continue;
      found.push({ el, words: node.textContent.trim().slice(0, 40) });
    }
    for (const field of root.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=hidden]), textarea, select')) {
      if (shown(field) && !field.disabled && (field.value || field.placeholder)) found.push({ el: field, words: field.value || field.placeholder, placeholder: !field.value });
    }
    return found;
  };

  // One line per text and pair of colours, naming the states it shows in.
  const problems = new Map();
  const judge = (items, state, control) => {
    for (const { el, words, glyph, placeholder } of items) {
      const style = placeholder ? getComputedStyle(el, '::placeholder') : getComputedStyle(el);
      const fg = parse(style.color);
      if (!fg || fg.a === 0) continue;
      const colours = seen(el, fg);
      if (!colours) continue;
      const need = glyph ? 3 : large(getComputedStyle(el)) ? 3 : 4.5;
      const got = ratio(colours.text, colours.bg);
      if (got + 1e-6 >= need) continue;
      const what = `contrast ${got.toFixed(2)}:1 < ${need}:1: ${glyph ? 'the glyph of ' : ''}"${words}" ${hex(colours.text)} on ${hex(colours.bg)}`;
      if (!problems.has(what)) problems.set(what, new Set());
      problems.get(what).add(state ? `${state} of <${control.tagName.toLowerCase()}> "${label(control)}"` : 'at rest');
    }
  };

  // Transitions and entrances run to their end, so each state is read as it stands.
  const still = () => {
    for (const animation of document.getAnimations()) {
      const timing = animation.effect?.getComputedTiming();
      if (timing && timing.iterations !== Infinity) animation.finish();
    }
  };

  still();
  judge(texts(document.body), null);

  const controls = [...document.querySelectorAll(
    'button, a[href], input, select, textarea, summary, [role=button], [role=tab], [role=menuitem], [role=menuitemradio], '
      + '[role=option], [role=switch], [role=checkbox], [role=radio], [tabindex]:not([tabindex="-1"])',
  )].filter(shown);
  for (const control of controls) {
    const inside = texts(control);
    const has = inside.length > 0 || control.matches('input, select, textarea');
    if (control.matches(':disabled')) continue;
    const items = has ? inside : control.querySelector('svg') ? [{ el: control, words: label(control), glyph: true }] : [];
    if (items.length === 0) continue;
    for (const [state, marks] of Object.entries(STATES)) {
      const marked = [];
      const mark = (el, name) => {
        el.setAttribute(name, '');
        marked.push([el, name]);
      };
      for (const m of [marks, marks.also ? STATES[marks.also] : null].filter(Boolean)) {
        mark(control, m.self);
        if (m.up) for (let node = control.parentElement; node; node = node.parentElement) mark(node, m.up);
      }
      still();
      judge(items, state, control);
      for (const [el, name] of marked) el.removeAttribute(name);
    }
  }
  still();
  return [...problems].map(([what, where]) => `${what} (${[...where].slice(0, 3).join('; ')}${where.size > 3 ? '; …' : ''})`);
}
