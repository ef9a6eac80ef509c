// Starts orlavine_test_host (path in ORLAVINE_TEST_HOST) and reads the line it
// prints: {url, origin, token, port}. Closing its standard input stops it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function startHost(env = {}) {
  const binary = process.env.ORLAVINE_TEST_HOST;
  if (!binary) throw new Error('ORLAVINE_TEST_HOST is not set');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 30000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const info = JSON.parse(first);
  return {
    ...info,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await exited;
    },
  };
}
