// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Firefox ESR, with a window on an X server of its own.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { axeSuite } from './teach-axe.mjs';
import { contactSuite } from './teach-contact.mjs';
import { ghostSuite } from './teach-ghost.mjs';
import { teachReachSuite } from './teach-reach.mjs';
import { whatIfSuite } from './teach-whatif.mjs';

browserSuite('firefox');
teachSuite('firefox');
contactSuite('firefox');
ghostSuite('firefox');
teachReachSuite('firefox');
whatIfSuite('firefox');
axeSuite('firefox');
