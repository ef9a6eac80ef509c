// Builds one view of the interface as a page of its own, for browser tests that need a view the
// main window does not show by itself. The bundle replaces the app's script in the served document.
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const uiDir = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

/** The entry's code as one script (in memory; nothing is written). */
export async function buildEntry(entry) {
  const result = await build({
    configFile: resolve(uiDir, 'vite.config.ts'),
    root: uiDir,
    logLevel: 'silent',
    build: {
      write: false,
      emptyOutDir: false,
      rollupOptions: { input: resolve(uiDir, entry), output: { inlineDynamicImports: true } },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunk = outputs.find((o) => o.type === 'chunk' && o.isEntry);
  if (!chunk) throw new Error(`no script built from ${entry}`);
  return chunk.code;
}

/** Serves `code` in place of the app's own script to every page of the context. */
export async function swapAppScript(context, code) {
  await context.route(/\/assets\/index-[^/]*\.js$/, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: code }));
}
