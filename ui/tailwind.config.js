import plugin from 'tailwindcss/plugin';

// One utility per colour token; the values live in src/styles/tokens.css as light/dark pairs.
const colorTokens = [
  'frame', 'panel', 'sheet', 'raised', 'fill', 'hover', 'row-hover', 'track', 'hairline', 'scrim',
  'ink', 'body', 'muted', 'muted-alt', 'faint', 'line', 'line-soft', 'line-strong',
  'inverse', 'inverse-raised', 'on-inverse', 'on-inverse-soft', 'on-inverse-muted', 'on-inverse-alert',
  'on-inverse-success', 'accent', 'accent-fg', 'accent-soft', 'accent-line', 'accent-strong',
  'accent-hover', 'accent-glow', 'accent-tint', 'selection', 'mark', 'on-accent', 'orla',
  'recording', 'recording-tint', 'recording-border', 'recording-dark', 'recording-deep', 'danger-line',
  'brown', 'brown-soft', 'brown-tint', 'seed', 'tone-green', 'tone-blue', 'tone-blue-text',
  'tone-blue-chip', 'tone-pink', 'tone-pink-text', 'tone-pink-chip', 'tone-neutral',
];

const shadows = ['sheet', 'row', 'drawer', 'float', 'player', 'card', 'menu', 'toast', 'dialog', 'welcome'];

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        transparent: 'transparent',
        current: 'currentColor',
        white: '#fff',
        black: '#000',
        ...Object.fromEntries(colorTokens.map((name) => [name, `var(--color-${name})`])),
      },
      fontFamily: {
        sans: 'var(--font-sans)',
        serif: 'var(--font-serif)',
        mono: 'var(--font-mono)',
        hand: 'var(--font-hand)',
      },
      boxShadow: Object.fromEntries(shadows.map((name) => [name, `var(--ol-shadow-${name})`])),
      transitionTimingFunction: { ol: 'var(--ol-ease)', 'ol-out': 'var(--ol-ease-out)' },
    },
  },
  plugins: [
    plugin(({ addVariant }) => {
      // The main content area is a size container; short windows tighten the home screen.
      addVariant('short', '@container (max-height: 760px)');
    }),
  ],
  future: { hoverOnlyWhenSupported: true },
};
