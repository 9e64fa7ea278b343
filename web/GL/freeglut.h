// SPDX-License-Identifier: MIT
// The program includes freeglut's header; emscripten (3.1.6 in Debian 12 and 3.1.69 in
// Debian 13 alike) ships freeglut's standard part of it (freeglut_std.h), which declares every
// toolkit call the program makes, but not the header itself.
#pragma once

#include <GL/freeglut_std.h>
