// SPDX-License-Identifier: MIT
// A private X server for one test process: windows of different tests never overlap, and a
// toolkit window that another window covers completely would not be redrawn.
#pragma once

#include "wait.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct XServer {
    pid_t pid = 0;
    std::string display; // such as ":3"
};

// Starts a new Xvfb on a free display number, its screen of this depth, its default visual
// DirectColor instead of TrueColor if asked, and without the GLX extension (so without OpenGL)
// if asked.
XServer launchXServer(int depth = 24, bool directColor = false, bool glx = true);
void stopXServer(XServer &server);

// Starts an Xvfb of this process's own (once) and points DISPLAY at it. The server ends with
// the process.
std::string startVirtualDisplay();

// Ends the server now (the program under test then loses its display).
void stopVirtualDisplay();

struct Rgb {
    uint8_t r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // rows bottom to top, as OpenGL counts them
    const Rgb &at(int x, int y) const
    {
        return pixels[size_t(y) * width + x];
    }
};

// Whether two images are the same, pixel for pixel.
inline bool sameImage(const Image &a, const Image &b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i].r != b.pixels[i].r || a.pixels[i].g != b.pixels[i].g ||
            a.pixels[i].b != b.pixels[i].b)
            return false;
    return true;
}

// What an X window shows (the connection is a Display *, the window an X window id), from a
// TrueColor or DirectColor visual of any depth. Throws std::runtime_error if the server cannot
// read the window (it is not viewable) or its visual has no colours to read.
Image grabWindow(void *display, unsigned long window);

// The colours of an image an X server gave (an XImage *) in a TrueColor visual whose red, green
// and blue are these masks' bits, as grabWindow reads a TrueColor window. Throws
// std::runtime_error if a mask has no bits, which no colour can be read from.
Image trueColorImage(void *image, unsigned long redMask, unsigned long greenMask,
                     unsigned long blueMask);
