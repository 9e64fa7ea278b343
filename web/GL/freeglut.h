// SPDX-License-Identifier: MIT
// The program includes freeglut's header; emscripten ships freeglut's standard part of it
// (freeglut_std.h), which declares every toolkit call the program makes, but not the header
// itself.
#pragma once

#include <GL/freeglut_std.h>
