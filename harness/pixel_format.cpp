// SPDX-License-Identifier: MIT
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <vector>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <GL/glx.h>
#include <X11/Xutil.h>

PixelFormat pixelFormatOf(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    int error, event;
    // Asked first, since the glXGetConfig calls below need the extension. The two numbers are
    // required by the call and not used.
    if (!glXQueryExtension(display, &error, &event))
        throw std::runtime_error("the X server has no GLX extension");
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        throw std::runtime_error("no window " + std::to_string(window));
    PixelFormat format;
    format.visual = XVisualIDFromVisual(attributes.visual);
    format.visualClass = attributes.visual->c_class;

    // glXGetConfig takes an XVisualInfo, not an id, so the visual is looked up again. With
    // VisualIDMask only the id is compared, and the zeroed fields play no part.
    XVisualInfo wanted{};
    wanted.visualid = format.visual;
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    if (!info)
        throw std::runtime_error("the window's visual is not on the screen");
    // glXGetConfig answers for a visual from the configuration the server gave it; a visual
    // without OpenGL answers GLX_BAD_VISUAL and stays at the defaults.
    auto get = [&](int attribute) {
        // glXGetConfig returns 0 for success; anything else is read as 0, which becomes false or
        // no bits in the format.
        int value = 0;
        return glXGetConfig(display, info, attribute, &value) == 0 ? value : 0;
    };
    format.openGl = get(GLX_USE_GL);
    format.rgba = get(GLX_RGBA);
    format.doubleBuffered = get(GLX_DOUBLEBUFFER);
    format.colourBits[0] = get(GLX_RED_SIZE);
    format.colourBits[1] = get(GLX_GREEN_SIZE);
    format.colourBits[2] = get(GLX_BLUE_SIZE);
    format.depthBits = get(GLX_DEPTH_SIZE);
    // Released only after the last get, which reads it through its reference.
    XFree(info);
    return format;
}

// Goes down one level a round, to a visible child that covers its parent, and stops at the first
// window without one. If a window cannot be queried, the one reached so far is the answer.
unsigned long drawnWindow(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    XWindowAttributes outer;
    if (!XGetWindowAttributes(display, window, &outer))
        return window;
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        Window covering = 0;
        XWindowAttributes inner;
        // A child's position is relative to its parent. In a 400 x 400 window a child of that size
        // at (0, 0) covers it; one of 400 x 380 at (0, 20) does not.
        for (unsigned i = 0; i < count; ++i)
            if (XGetWindowAttributes(display, children[i], &inner) &&
                inner.map_state == IsViewable && inner.x <= 0 && inner.y <= 0 &&
                inner.x + inner.width >= outer.width && inner.y + inner.height >= outer.height) {
                covering = children[i];
                break;
            }
        if (children)
            XFree(children);
        if (!covering)
            return window;
        window = covering;
        // The search stopped at the covering child, so inner still holds its attributes, and the
        // next level is measured against this child.
        outer = inner;
    }
}

std::string describe(const PixelFormat &format)
{
    // In the order of the class numbers in X.h, from StaticGray = 0 to DirectColor = 5, because
    // visualClass is the index.
    static const char *const classes[] = {"StaticGray",  "GrayScale", "StaticColor",
                                          "PseudoColor", "TrueColor", "DirectColor"};
    // Keeps the default of -1, or any other number outside the table, from being used as an index.
    const bool known = format.visualClass >= 0 && format.visualClass < 6;
    char id[32];
    snprintf(id, sizeof id, "0x%lx", format.visual);
    return "visual " + std::string(id) + " (" +
           (known ? classes[format.visualClass] : "unknown class") +
           (format.openGl ? "" : ", no OpenGL") + (format.rgba ? ", RGBA" : ", colour-index") +
           (format.doubleBuffered ? ", double-buffered" : ", single-buffered") + ", colour " +
           std::to_string(format.colourBits[0]) + "/" + std::to_string(format.colourBits[1]) + "/" +
           std::to_string(format.colourBits[2]) + " bits, depth " +
           std::to_string(format.depthBits) + " bits)";
}

// Uses expectations that do not stop the test, so a wrong format reports all its wrong properties
// at once, each with the description from the trace.
void expectTheAskedForPixelFormat(const PixelFormat &format)
{
    SCOPED_TRACE(describe(format));
    ::testing::Test::RecordProperty("pixel_format", describe(format));
    EXPECT_TRUE(format.openGl) << "a visual OpenGL can draw into";
    EXPECT_TRUE(format.doubleBuffered) << "double-buffered";
    EXPECT_TRUE(format.rgba) << "RGBA, not colour-index";
    EXPECT_TRUE(format.visualClass == TrueColor || format.visualClass == DirectColor)
        << "colours in the pixels, not in a colour map";
    for (int bits : format.colourBits)
        EXPECT_GT(bits, 0) << "bits a colour channel";
    // GLX may give more depth bits than the least asked for, so 24 passes as well.
    EXPECT_GE(format.depthBits, 16) << "a depth buffer";
}
