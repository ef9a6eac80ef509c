// The settings screens of scenes.mjs in WebKitGTK, at their sizes, in both languages and both themes.
import { after, before, describe, it } from 'node:test';
import { SCENES } from './scenes.mjs';
import { screensOf } from './suite.mjs';

screensOf(SCENES.settings, { describe, it, before, after });
