import { useCallback, useEffect, useRef, useState } from 'react';
import { relaunch, updater } from '../../window';

export type UpdatePhase = 'available' | 'installing' | 'failed' | null;

export interface UpdaterHook {
  version: string | null;
  phase: UpdatePhase;
  install(): void;
  dismiss(): void;
}

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 1_800_000;
export const CHECK_JITTER_MS = 300_000;

type Update = { version: string; body?: string };

/** Looks for updates 5 s after start and then about every half hour; a dismissed version stays hidden. */
export function useUpdater(): UpdaterHook {
  const [version, setVersion] = useState<string | null>(null);
  const [phase, setPhase] = useState<UpdatePhase>(null);
  const remembered = useRef<Update | null>(null);
  const phaseRef = useRef<UpdatePhase>(null);
  const alive = useRef(true);

  const changePhase = (next: UpdatePhase) => {
    phaseRef.current = next;
    setPhase(next);
  };

  useEffect(() => {
    alive.current = true;
    let timer = 0;
    const check = async () => {
      try {
        const found = await updater.check();
        if (!alive.current) return;
        if (found && found.version !== remembered.current?.version) {
          remembered.current = found;
          setVersion(found.version);
          if (phaseRef.current !== 'installing') changePhase('available');
        }
      } catch (error) {
        if (!alive.current) return;
        console.warn('update check failed', error);
      }
      timer = window.setTimeout(check, CHECK_EVERY_MS + Math.random() * CHECK_JITTER_MS);
    };
    timer = window.setTimeout(check, FIRST_CHECK_MS);
    return () => {
      alive.current = false;
      window.clearTimeout(timer);
    };
  }, []);

  const install = useCallback(() => {
    if (!remembered.current) return;
    changePhase('installing');
    void (async () => {
      try {
        let fresh: Update | null = null;
        try {
          fresh = await updater.check();
        } catch (error) {
          console.warn('update recheck failed', error);
        }
        const update = fresh ?? remembered.current;
        if (!update) throw new Error('no update to install');
        if (alive.current) setVersion(update.version);
        await updater.downloadAndInstall();
        await relaunch();
      } catch (error) {
        console.error('update install failed', error);
        if (alive.current) changePhase('failed');
      }
    })();
  }, []);

  const dismiss = useCallback(() => changePhase(null), []);

  return { version, phase, install, dismiss };
}
