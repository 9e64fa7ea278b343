// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Chromium, headless.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { axeSuite } from './teach-axe.mjs';
import { contactSuite } from './teach-contact.mjs';
import { ghostSuite } from './teach-ghost.mjs';
import { teachReachSuite } from './teach-reach.mjs';
import { whatIfSuite } from './teach-whatif.mjs';

browserSuite('chromium');
teachSuite('chromium');
contactSuite('chromium');
ghostSuite('chromium');
teachReachSuite('chromium');
whatIfSuite('chromium');
axeSuite('chromium');
