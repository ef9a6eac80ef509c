// The service's origin as the native side uses it by default; the interface shows only its host.
export const API_BASE = 'https://api.orlavine.invalid';

export function serviceHost(base: string = API_BASE): string {
  try {
    return new URL(base).host;
  } catch {
    return base;
  }
}
