// SPDX-License-Identifier: MIT
// The browser test (suite.mjs) in Debian's Firefox ESR, with a window on an X server of its own.
import { browserSuite } from './suite.mjs';
import { teachSuite } from './teach.mjs';
import { contactSuite } from './teach-contact.mjs';

browserSuite('firefox');
teachSuite('firefox');
contactSuite('firefox');
