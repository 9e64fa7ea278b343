// SPDX-License-Identifier: MIT
// What the pixels of an X window are, as OpenGL has them: the GLX configuration of its visual.
// Read by any X client, so that a test can look at the window of another process: the Linux
// program's, or the one Wine makes for the Windows build's pixel format.
#pragma once

#include <string>

struct PixelFormat {
    unsigned long visual = 0; // its id
    int visualClass = -1;     // TrueColor, DirectColor, PseudoColor... (X.h)
    bool openGl = false;      // the visual supports OpenGL rendering at all
    bool rgba = false;        // RGBA rendering, not colour-index
    bool doubleBuffered = false;
    int colourBits[3] = {}; // red, green, blue
    int depthBits = 0;
};

// The pixel format of the window (the connection is a Display *, the window an X window id).
// Throws std::runtime_error if the server has no GLX or the window is gone.
PixelFormat pixelFormatOf(void *display, unsigned long window);

// The window OpenGL draws into for a top-level window: the window itself, or the deepest of
// its descendants that covers all of it. Wine keeps the window of a pixel format as a child of
// the one it shows, in a visual of that format's own; freeglut draws into its window directly.
unsigned long drawnWindow(void *display, unsigned long window);

// Describes the format, for failure messages.
std::string describe(const PixelFormat &format);

// Expects each property the program asks the toolkit for (GLUT_DOUBLE | GLUT_RGBA |
// GLUT_DEPTH): double-buffered, RGBA in a TrueColor or DirectColor visual, and a depth buffer.
void expectTheAskedForPixelFormat(const PixelFormat &format);
