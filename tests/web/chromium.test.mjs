// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Chromium, headless.
import { browserSuite } from './suite.mjs';

browserSuite('chromium');
