import { useCallback, useEffect, useState } from 'react';
import { backend, errorText } from '../../backend';
import type { AccountSummary } from '../../types';

export interface AccountValue {
  /** None until known. */
  account: AccountSummary | null;
  signingIn: boolean;
  error: string | null;
  signIn: () => void;
  signOut: () => void;
}

/** The main window's account: read once, then kept current by the account events. */
export function useAccount(): AccountValue {
  const [account, setAccount] = useState<AccountSummary | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    backend.getAccount().then(
      (summary) => alive && setAccount(summary),
      (failure: unknown) => {
        if (!alive) return;
        setAccount({ email: null });
        setError(errorText(failure));
      },
    );
    const removers = [
      backend.onAccountChanged((summary) => {
        setAccount(summary);
        setSigningIn(false);
        setError(null);
      }),
      backend.onAccountError((text) => {
        setSigningIn(false);
        setError(text);
      }),
    ];
    return () => {
      alive = false;
      for (const remover of removers) remover.then((remove) => remove(), () => {});
    };
  }, []);

  const signIn = useCallback(() => {
    setSigningIn(true);
    setError(null);
    backend.signIn().catch((failure: unknown) => {
      setSigningIn(false);
      setError(errorText(failure));
    });
  }, []);

  const signOut = useCallback(() => {
    setError(null);
    backend.signOut().then(setAccount, (failure: unknown) => setError(errorText(failure)));
  }, []);

  return { account, signingIn, error, signIn, signOut };
}
