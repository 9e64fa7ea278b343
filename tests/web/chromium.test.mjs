// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Chromium, headless.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { whatIfSuite } from './teach-whatif.mjs';

browserSuite('chromium');
teachSuite('chromium');
whatIfSuite('chromium');
