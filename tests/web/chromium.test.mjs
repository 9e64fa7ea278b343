// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Chromium, headless.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { teachReachSuite } from './teach-reach.mjs';

browserSuite('chromium');
teachSuite('chromium');
teachReachSuite('chromium');
