import { useCallback, useEffect, useState } from 'react';
import { backend, errorMessage } from '../../backend';
import { useTexts } from '../../stores/language';
import { userErrorText } from '../../systemErrors';
import type { AccountSummary } from '../../types';
import { shellWindow } from '../../window';

export interface AccountHook {
  state: AccountSummary | null;
  signingIn: boolean;
  error: string | null;
  signIn(): void;
  signOut(): void;
}

/** The account of the main window; the first question waits until the program answers. */
export function useAccount(enabled: boolean): AccountHook {
  const [state, setState] = useState<AccountSummary | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  // The failure as the program gave it: said in the window's language when shown, so that a
  // change of language reaches it too.
  const [failedWith, setFailedWith] = useState<string | null>(null);
  const setError = (error: unknown) => setFailedWith(error === null ? null : errorMessage(error));
  const t = useTexts();
  const [asked, setAsked] = useState(false);

  useEffect(() => {
    if (!enabled || asked) return;
    setAsked(true);
    backend.getAccount().then(
      (summary) => setState(summary ?? { email: null }),
      (failure: unknown) => {
        setState({ email: null });
        setError(failure);
      },
    );
  }, [enabled, asked]);

  useEffect(() => {
    let alive = true;
    const offs = [
      backend.onAccountChanged((summary) => {
        if (!alive) return;
        setState(summary ?? { email: null });
        setSigningIn(false);
        setError(null);
      }),
      backend.onAccountError((text) => {
        if (!alive) return;
        setSigningIn(false);
        setError(text);
      }),
    ];
    return () => {
      alive = false;
      for (const off of offs) off.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, []);

  // While signed in, the service is asked at once and at every focus of the window; a sign-in it
  // no longer accepts comes back as "account:changed" without an e-mail.
  const email = state?.email ?? '';
  useEffect(() => {
    if (!email) return;
    let alive = true;
    const check = () => {
      backend.accountDetails().then(
        () => alive && setError(null),
        (failure: unknown) => alive && setError(failure),
      );
    };
    check();
    let off = () => {};
    try {
      off = shellWindow.onFocusChanged((focused) => {
        if (focused) check();
      });
    } catch {
      // Without the shell's focus events the check runs once.
    }
    return () => {
      alive = false;
      off();
    };
  }, [email]);

  const signIn = useCallback(() => {
    setError(null);
    setSigningIn(true);
    backend.signIn().catch((failure: unknown) => {
      setSigningIn(false);
      setError(failure);
    });
  }, []);

  const signOut = useCallback(() => {
    backend.signOut().then(
      (summary) => setState(summary ?? { email: null }),
      (failure: unknown) => setError(failure),
    );
  }, []);

  const error = failedWith === null ? null : userErrorText(failedWith, t);
  return { state, signingIn, error, signIn, signOut };
}
