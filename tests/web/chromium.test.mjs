// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Chromium, headless.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { contactSuite } from './teach-contact.mjs';

browserSuite('chromium');
teachSuite('chromium');
contactSuite('chromium');
