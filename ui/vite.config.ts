import { defineConfig } from 'vitest/config';

// JSX goes through esbuild's automatic runtime, so no React plugin is needed.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  server: { port: 1435, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every font must stay a file of its own: the native side embeds dist/ file by file.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
