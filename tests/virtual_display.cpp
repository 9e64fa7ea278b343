/*
 * Runs a private Xvfb as a child process and reads window contents back as pixels. launchXServer
 * and stopXServer handle one given server, while startVirtualDisplay keeps a shared one in
 * processServer, exports its DISPLAY and registers its shutdown at exit. grabWindow works on an X
 * connection the caller has opened.
 */
#include "virtual_display.h"

#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

XServer launchXServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    XServer server;
    server.pid = fork();
    if (server.pid == 0) {
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGTERM); // no stray servers if the test process dies
#endif
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        if (!getenv("TEST_XVFB_VERBOSE")) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // -displayfd lets the server pick a free display number and tell us which.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", (char *)nullptr);
        _exit(127);
    }
    // If the parent kept this end open, a server that died early would cost the full poll timeout
    // instead of giving end of file.
    close(fds[1]);
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    char c;
    // The server ends its number with a newline, so 99 and a newline become display :99. The 20 s
    // limit applies to each byte; a timeout before the first leaves number empty.
    while (poll(&waiting, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        stopXServer(server);
        throw std::runtime_error("could not start Xvfb (is it installed and on PATH?)");
    }
    server.display = ":" + number;
    return server;
}

void stopXServer(XServer &server)
{
    // A pid of 0 means no server, and kill with 0 would signal the test's own process group.
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
    server = XServer();
}

static XServer processServer;

void stopVirtualDisplay()
{
    stopXServer(processServer);
}

std::string startVirtualDisplay()
{
    if (processServer.pid == 0) {
        processServer = launchXServer();
        atexit(stopVirtualDisplay);
        setenv("DISPLAY", processServer.display.c_str(), 1);
    }
    return processServer.display;
}

// Counts the zero bits below a channel mask: 0xff00 gives 8. A zero mask gives 0 instead of
// looping forever.
static int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

Image grabWindow(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    XSync(display, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage *shown = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    Image image;
    image.width = shown->width;
    image.height = shown->height;
    image.pixels.resize(size_t(image.width) * image.height);
    const int red = shiftOf(shown->red_mask), green = shiftOf(shown->green_mask),
              blue = shiftOf(shown->blue_mask);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(shown, x, y);
            // Rows are stored bottom first: with a height of 400, y 0 goes to row 399. A red mask
            // of 0xff0000 has shift 16, so pixel 0x336699 gives red 0x33.
            image.pixels[size_t(image.height - 1 - y) * image.width + x] = {
                uint8_t((pixel & shown->red_mask) >> red),
                uint8_t((pixel & shown->green_mask) >> green),
                uint8_t((pixel & shown->blue_mask) >> blue)};
        }
    XDestroyImage(shown);
    return image;
}
