// A page that shows only the meeting page of "?session=<id>", for the browser tests: the app's
// script is swapped for this one, so the page keeps the app's document, styles and shell.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { startLanguageStore } from '../../src/stores/language';
import { startThemeStore } from '../../src/stores/theme';
import { SessionPage } from '../../src/views/session/SessionPage';

function Host() {
  const [id, setId] = useState(() => new URLSearchParams(location.search).get('session'));
  return id ? <SessionPage id={id} onDeleted={() => setId(null)} /> : <p data-testid="session-closed">closed</p>;
}

startThemeStore();
startLanguageStore();
// No StrictMode here: the bundle is built for development, where it would mount the page twice and
// double the reads the tests count.
createRoot(document.getElementById('root')!).render(<Host />);
