// The windows screens of scenes.mjs in WebKitGTK, at their sizes, in both languages and both themes.
import { after, before, describe, it } from 'node:test';
import { SCENES } from './scenes.mjs';
import { screensOf } from './suite.mjs';

screensOf(SCENES.windows, { describe, it, before, after });
