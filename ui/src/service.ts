import { shell } from './bridge';

// The service's origin is the program's (its build setting, or the environment's override); the
// interface only names its host to the user.
function serviceOrigin(): string {
  try {
    return shell().serviceBase ?? '';
  } catch {
    return '';
  }
}

export function serviceHost(base: string = serviceOrigin()): string {
  try {
    return new URL(base).host;
  } catch {
    return base;
  }
}
