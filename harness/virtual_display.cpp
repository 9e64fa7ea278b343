// SPDX-License-Identifier: MIT
#include "virtual_display.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// The file a bare command name runs, looked up before fork so that the child only has to exec.
static std::string onPath(const std::string &name)
{
    const char *variable = getenv("PATH");
    const std::string path = variable ? variable : "/usr/bin:/bin";
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

XServer launchXServer(int depth, bool directColor, bool glx)
{
    const std::string xvfb = onPath("Xvfb");
    if (xvfb.empty())
        throw std::runtime_error("Xvfb is not on PATH (is it installed?)");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Everything the child needs is made before fork: the rasteriser's threads may be running
    // in this process, and the child of a threaded process may only make async-signal-safe
    // calls until it execs.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = "1280x1024x" + std::to_string(depth);
    // -displayfd lets the server pick a free display number and tell us which.
    std::vector<const char *> argv{"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                   screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
    if (directColor) {
        argv.push_back("-cc"); // the default visual's class
        argv.push_back("5");
    }
    if (!glx) {
        argv.push_back("-extension");
        argv.push_back("GLX");
    }
    argv.push_back(nullptr);
    const bool quiet = !getenv("TEST_XVFB_VERBOSE");
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);

    XServer server;
    server.pid = fork();
    if (server.pid == 0) {
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGTERM); // no stray servers if the test process dies
#endif
        dup2(null, STDIN_FILENO);
        if (quiet) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        fcntl(fds[1], F_SETFD, 0); // kept open across exec, for -displayfd
        execv(xvfb.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(null);
    close(fds[1]);
    if (server.pid < 0) {
        close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    // The server writes its display number and a newline once it is ready for clients; it
    // closes the pipe without a line if it cannot start.
    std::string number;
    bool ended = false;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    waitUntil(
        [&] {
            char c;
            ssize_t n;
            while ((n = read(fds[0], &c, 1)) == 1 && c != '\n')
                number += c;
            ended = n == 1 || n == 0; // the newline, or the end of the pipe
            return ended;
        },
        waitDeadlineSeconds, 0.005);
    close(fds[0]);
    if (number.empty() || !ended) {
        stopXServer(server);
        throw std::runtime_error("could not start " + xvfb + " -screen 0 " + screen);
    }
    server.display = ":" + number;
    return server;
}

void stopXServer(XServer &server)
{
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
    server = XServer();
}

static XServer processServer;
// The connection that keeps the server's top-level windows redirected; see startVirtualDisplay.
static Display *redirecting = nullptr;

void stopVirtualDisplay()
{
    if (redirecting)
        XCloseDisplay(redirecting);
    redirecting = nullptr;
    stopXServer(processServer);
}

std::string startVirtualDisplay()
{
    if (processServer.pid == 0) {
        processServer = launchXServer();
        atexit(stopVirtualDisplay);
        setenv("DISPLAY", processServer.display.c_str(), 1);
        // X reads a window only where it lies on the screen: a window placed partly off it
        // (as the toolkit places one at (-1, -1) when no position is given) could not be read
        // at all. Redirected through the Composite extension, every top-level window and its
        // children are drawn into a pixmap of their own, whole, which is read instead, while
        // the server still shows them on the screen. Windows made before this are not
        // redirected, so it comes before any program runs; it lasts while this connection does.
        redirecting = XOpenDisplay(processServer.display.c_str());
        int event, error;
        if (!redirecting || !XCompositeQueryExtension(redirecting, &event, &error))
            throw std::runtime_error("the X server " + processServer.display +
                                     " has no Composite extension");
        XCompositeRedirectSubwindows(redirecting, DefaultRootWindow(redirecting),
                                     CompositeRedirectAutomatic);
        XSync(redirecting, False);
    }
    return processServer.display;
}

namespace
{

int lastError = 0;

int recordError(Display *, XErrorEvent *event)
{
    lastError = event->error_code;
    return 0;
}

// Where one channel's bits are in a pixel, and a table from their value to 8 bits.
struct Channel {
    unsigned long mask;
    int shift = 0;
    unsigned top = 0; // the channel's largest value
    std::vector<uint8_t> to8Bits;

    explicit Channel(unsigned long channelMask) : mask(channelMask)
    {
        while (channelMask && !(channelMask & 1)) {
            channelMask >>= 1;
            ++shift;
        }
        top = unsigned(channelMask);
    }
    unsigned valueIn(unsigned long pixel) const
    {
        return unsigned((pixel & mask) >> shift);
    }
};

// The colours of the image's pixels, by each channel's table.
Image coloursOf(XImage *shown, const Channel (&channels)[3])
{
    Image image;
    image.width = shown->width;
    image.height = shown->height;
    image.pixels.resize(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(shown, x, y);
            image.pixels[size_t(image.height - 1 - y) * image.width + x] = {
                channels[0].to8Bits[channels[0].valueIn(pixel)],
                channels[1].to8Bits[channels[1].valueIn(pixel)],
                channels[2].to8Bits[channels[2].valueIn(pixel)]};
        }
    return image;
}

std::string hex(unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

} // namespace

Image grabWindow(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    // Xlib's default handler would end the whole test process on the BadMatch of a window that
    // is not viewable, or the BadWindow of one that is gone.
    XSync(display, False);
    lastError = 0;
    const auto previousHandler = XSetErrorHandler(recordError);
    XWindowAttributes attributes;
    XImage *shown = nullptr;
    if (XGetWindowAttributes(display, window, &attributes))
        shown = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                          unsigned(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    if (!shown)
        throw std::runtime_error("the X server could not read window " + hex(window) +
                                 " (X error " + std::to_string(lastError) +
                                 "): is it mapped and on screen?");
    // Freed however the reading ends.
    const std::unique_ptr<XImage, void (*)(XImage *)> kept(shown,
                                                           [](XImage *i) { XDestroyImage(i); });
    const Visual *visual = attributes.visual;
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw std::runtime_error("window " + hex(window) + " has a visual of class " +
                                 std::to_string(visual->c_class) +
                                 ", neither TrueColor nor DirectColor: its pixels are no colours");
    if (visual->c_class == TrueColor)
        return trueColorImage(shown, visual->red_mask, visual->green_mask, visual->blue_mask);

    // Each channel's value indexes that channel's part of the window's colour map.
    Channel channels[] = {Channel(visual->red_mask), Channel(visual->green_mask),
                          Channel(visual->blue_mask)};
    unsigned entries = 0;
    for (const Channel &channel : channels)
        entries = std::max(entries, channel.top + 1);
    std::vector<XColor> colours(entries);
    for (unsigned i = 0; i < entries; ++i) {
        colours[i].pixel = 0;
        for (const Channel &channel : channels)
            colours[i].pixel |= (std::min(i, channel.top) << channel.shift) & channel.mask;
    }
    XQueryColors(display, attributes.colormap, colours.data(), int(entries));
    unsigned short XColor::*const parts[] = {&XColor::red, &XColor::green, &XColor::blue};
    for (int c = 0; c < 3; ++c)
        for (unsigned i = 0; i <= channels[c].top; ++i)
            channels[c].to8Bits.push_back(uint8_t(colours[i].*parts[c] >> 8));
    return coloursOf(shown, channels);
}

Image trueColorImage(void *image, unsigned long redMask, unsigned long greenMask,
                     unsigned long blueMask)
{
    Channel channels[] = {Channel(redMask), Channel(greenMask), Channel(blueMask)};
    const char *names[] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
        Channel &channel = channels[c];
        if (!channel.top)
            throw std::runtime_error(std::string("a TrueColor visual whose ") + names[c] +
                                     " has no bits (mask 0): its pixels are no colours");
        // Each channel's value is its intensity, from 0 to all its bits set.
        for (unsigned value = 0; value <= channel.top; ++value)
            channel.to8Bits.push_back(uint8_t((value * 255 + channel.top / 2) / channel.top));
    }
    return coloursOf(static_cast<XImage *>(image), channels);
}
