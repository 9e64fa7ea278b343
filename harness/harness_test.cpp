// SPDX-License-Identifier: MIT
// The harness itself, where a fault in it would make other tests pass or fail for the wrong
// reason: the record of timer requests, reading a window's pixels, and child processes.
#include "harness.h"
#include "program.h"
#include "running_program.h"
#include "virtual_display.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

//------------------------------------------------------------------------------------------------
// Timers
//------------------------------------------------------------------------------------------------

int probeFiredWith = -1;

// Keeps the value the timer passes. probeFiredWith starts at -1, so any value from 0 up means that
// the timer has fired.
void probe(int value)
{
    probeFiredWith = value;
}

TEST(Timers, ClearingTheRecordOfRequestsLeavesPendingTimersFiringAsRequested)
{
    runProgram({}, [] {
        // Requested before the record is cleared, so this is the request that clearing forgets; it
        // must still reach probe with 42.
        glutTimerFunc(0, probe, 42);
        // What the long runs and the benchmarks do: forget the requests and record new ones.
        toolkit::timerRequests.clear();
        tickDirectly(5);

        // Any value from 0 up ends the wait, so a mixed-up value fails the comparison below
        // instead of looking like a timer that never fired.
        runEventsUntil([] { return probeFiredWith >= 0; });
        EXPECT_EQ(probeFiredWith, 42) << "the probe's own value";
        // Counted from here and not from zero: five more firings after the probe's show that the
        // tick goes on asking for its next one.
        const int ticks = toolkit::firedTimers;
        runEventsUntil([&] { return toolkit::firedTimers >= ticks + 5; });
        EXPECT_EQ(toolkit::mostPendingTimers, 2) << "the tick and the probe, nothing else";
        EXPECT_EQ(toolkit::pendingTimers, 1) << "the tick chain goes on alone";
    });
}

//------------------------------------------------------------------------------------------------
// Reading a window
//------------------------------------------------------------------------------------------------

// An X server of the test's own with a screen of this depth, and a connection to it.
struct Screen {
    // Declared before display, because members are initialised in this order and the connection
    // needs the running server's name.
    XServer server;
    Display *display = nullptr;

    explicit Screen(int depth, bool directColor = false)
        : server(launchXServer(depth, directColor)), display(XOpenDisplay(server.display.c_str()))
    {
        if (!display)
            throw std::runtime_error("cannot connect to " + server.display);
    }
    ~Screen()
    {
        // The connection closes first: Xlib ends the whole process when it finds that the server
        // behind an open connection has gone.
        XCloseDisplay(display);
        stopXServer(server);
    }

    // Creates the window without mapping it, so a caller can test one that is not shown. A simple
    // window takes its depth and visual from the root, which is how the screen's depth reaches the
    // pixels that are grabbed.
    Window window(unsigned width, unsigned height)
    {
        const int screen = DefaultScreen(display);
        return XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0,
                                   BlackPixel(display, screen));
    }

    // A window of stripes, mapped and drawn: one stripe per colour, each 16 pixels wide.
    Window stripes(std::vector<XColor> &colours)
    {
        const Window shown = window(unsigned(16 * colours.size()), 16);
        // Selected before mapping, or the server could map the window before it knows that this
        // client wants to hear of it, and the wait below would run out.
        XSelectInput(display, shown, StructureNotifyMask);
        XMapWindow(display, shown);
        XEvent event{};
        // What is drawn into an unmapped window is normally lost, so drawing waits for MapNotify.
        // XCheckWindowEvent returns at once when nothing is queued, and any other structure event
        // is taken off the queue and passed over.
        EXPECT_TRUE(waitUntil(
            [&] {
                return XCheckWindowEvent(display, shown, StructureNotifyMask, &event) &&
                       event.type == MapNotify;
            },
            waitDeadlineSeconds, 0.005))
            << "the window was not mapped within " << waitDeadlineSeconds << " s";

        const GC gc = XCreateGC(display, shown, 0, nullptr);
        // Stripe i covers x from 16 * i to 16 * i + 15, so stripe 2 lies at 32 to 47. XAllocColor
        // also fills in the pixel value that the fill needs.
        for (size_t i = 0; i < colours.size(); ++i) {
            // Gives back the colour the server actually holds, at 16 bits a channel.
            EXPECT_TRUE(XAllocColor(display, DefaultColormap(display, DefaultScreen(display)),
                                    &colours[i]));
            XSetForeground(display, gc, colours[i].pixel);
            XFillRectangle(display, shown, gc, int(16 * i), 0, 16, 16);
        }
        XFreeGC(display, gc);
        // Waits until the server has handled the fills, so the stripes are drawn before the caller
        // gets the window.
        XSync(display, False);
        return shown;
    }
};

// Channels have 16 bits, as in XColor: 0xffff is full and 0x8000 about half.
XColor colour(unsigned short red, unsigned short green, unsigned short blue)
{
    XColor colour{};
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    colour.flags = DoRed | DoGreen | DoBlue;
    return colour;
}

struct ScreenCase {
    const char *name;
    int depth;
    bool directColor;
};

// GoogleTest finds this by its name and argument type, and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const ScreenCase &c, std::ostream *out)
{
    *out << c.name;
}

class GrabAtDepth : public ::testing::TestWithParam<ScreenCase>
{
};

TEST_P(GrabAtDepth, ReadsEachColourAsTheServerHoldsIt)
{
    Screen screen(GetParam().depth, GetParam().directColor);
    // Black and white are the ends of the range; the other two differ in every channel, so swapped
    // or shifted channels show up.
    std::vector<XColor> colours{colour(0, 0, 0), colour(0xffff, 0xffff, 0xffff),
                                colour(0xffff, 0, 0x8000), colour(0x3333, 0xa5a5, 0x5a5a)};
    // stripes() overwrites colours with what the server could hold. A channel of 5 bits cannot
    // hold 0x3333 exactly, so the checks below compare with the colour in use and not with the one
    // asked for.
    const Image image = grabWindow(screen.display, screen.stripes(colours));
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 16);
    // Samples the middle of each stripe, away from its edges: stripe 1 at x = 24.
    for (size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE("stripe " + std::to_string(i));
        // The server's 16-bit value and the grab's 8 bits may round apart by one.
        const Rgb &p = image.at(int(16 * i + 8), 8);
        // The shift keeps the high byte of the 16 bits: 0xa5a5 becomes 0xa5, which is 165.
        EXPECT_NEAR(p.r, colours[i].red >> 8, 1);
        EXPECT_NEAR(p.g, colours[i].green >> 8, 1);
        EXPECT_NEAR(p.b, colours[i].blue >> 8, 1);
    }
}

// The last argument makes each case's name part of its test's name, where GoogleTest takes only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Harness, GrabAtDepth,
                         ::testing::Values(ScreenCase{"Depth15", 15, false},
                                           ScreenCase{"Depth16", 16, false},
                                           ScreenCase{"Depth24", 24, false},
                                           ScreenCase{"Depth30", 30, false},
                                           ScreenCase{"Depth16DirectColor", 16, true},
                                           ScreenCase{"Depth24DirectColor", 24, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Grab, FailsWithAMessageForAWindowThatIsNotShown)
{
    Screen screen(24);
    try {
        // Reading an unmapped window is an error in X, and Xlib's default handler would exit the
        // process. The harness has to turn it into an exception for the test to go on.
        grabWindow(screen.display, screen.window(32, 32));
        ADD_FAILURE() << "grabbed a window that was never mapped";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("could not read window"), std::string::npos)
            << error.what();
    }
    // The connection survives the server's error.
    std::vector<XColor> white{colour(0xffff, 0xffff, 0xffff)};
    EXPECT_EQ(grabWindow(screen.display, screen.stripes(white)).at(8, 8).g, 255);
}

TEST(Grab, RefusesAVisualWhosePixelsAreNoColours)
{
    Screen screen(8); // PseudoColor: pixels index a colour map of any colours
    const Window window = screen.window(32, 32);
    // Mapped, so that the visual is the reason for the refusal and not a window that is not shown.
    XMapWindow(screen.display, window);
    XSync(screen.display, False);
    try {
        grabWindow(screen.display, window);
        ADD_FAILURE() << "read colours from a PseudoColor window";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("neither TrueColor nor DirectColor"),
                  std::string::npos)
            << error.what();
    }
}

// A visual's masks as a server may give them: each channel read by its own bits, at any place
// and width, and a channel without bits refused rather than divided by.
TEST(Grab, ReadsATrueColorPixelByItsVisualsMasks)
{
    struct MaskCase {
        const char *name;
        unsigned long red, green, blue, pixel;
        Rgb expected;
        bool refused;
    };
    // In the 5, 6 and 5 bit case, 0xffe0 fills the red and green masks and leaves blue empty. With
    // 7 bits each, 0x100000 is 64 of 127 in red, and 64 * 255 / 127 = 128.5 rounds to 129.
    const MaskCase cases[] = {
        {"8 bits each", 0xff0000, 0x00ff00, 0x0000ff, 0x20c0ff, {0x20, 0xc0, 0xff}, false},
        {"blue high", 0x0000ff, 0x00ff00, 0xff0000, 0x20c0ff, {0xff, 0xc0, 0x20}, false},
        {"5, 6 and 5 bits", 0xf800, 0x07e0, 0x001f, 0xffe0, {255, 255, 0}, false},
        {"7 bits each", 0x1fc000, 0x003f80, 0x00007f, 0x100000, {129, 0, 0}, false},
        {"no red", 0, 0x00ff00, 0x0000ff, 0x00ff00, {}, true},
        {"no blue", 0xff0000, 0x00ff00, 0, 0x00ff00, {}, true},
    };
    Screen screen(24);
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Given 0 bytes per line, Xlib works out the row's length from the width and the 32-bit
        // padding, which is why the pixels are allocated only afterwards.
        XImage *image = XCreateImage(screen.display, DefaultVisual(screen.display, 0), 24, ZPixmap,
                                     0, nullptr, 1, 1, 32, 0);
        ASSERT_NE(image, nullptr);
        // From calloc, because XDestroyImage releases the pixels with free() along with the image.
        image->data = static_cast<char *>(calloc(size_t(image->bytes_per_line), 1));
        XPutPixel(image, 0, 0, c.pixel);
        try {
            // The masks are passed in apart from the image, so a case need not match the server's
            // own visual. The colour is copied, as the converted image is gone after this
            // statement.
            const Rgb read = trueColorImage(image, c.red, c.green, c.blue).at(0, 0);
            EXPECT_FALSE(c.refused) << "read a colour through a mask without bits";
            EXPECT_EQ(int(read.r), int(c.expected.r));
            EXPECT_EQ(int(read.g), int(c.expected.g));
            EXPECT_EQ(int(read.b), int(c.expected.b));
        } catch (const std::runtime_error &error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_NE(std::string(error.what()).find("has no bits"), std::string::npos)
                << error.what();
        }
        XDestroyImage(image);
    }
}

//------------------------------------------------------------------------------------------------
// Child processes
//------------------------------------------------------------------------------------------------

TEST(Child, ThatWritesAMegabyteToStandardErrorEndsAndAllOfItIsRead)
{
    // Were standard error a pipe that nobody read during the wait, the child would block once it
    // was full, by default at 64 KiB on Linux, and never exit. tr turns the zero bytes into
    // letters whose content can be checked.
    const Process child =
        startProcess("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2"}, "", {});
    const auto start = std::chrono::steady_clock::now();
    const int status = waitForExit(child);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string errors = readErrors(child);
    EXPECT_EQ(errors.size(), 1048576u);
    EXPECT_EQ(errors.find_first_not_of('e'), std::string::npos);
    // The time is only put in the test report; no limit is set on it.
    RecordProperty("seconds", std::to_string(took.count()));
}

TEST(Child, ThatIsPolledWithHasEndedIsDrainedToo)
{
    // Exit status 3 cannot be confused with the 0 that status starts at.
    const Process child =
        startProcess("/bin/sh", {"-c", "head -c 1048576 /dev/zero >&2; exit 3"}, "", {});
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return hasEnded(child, status); }, waitDeadlineSeconds, 0.005))
        << "still running after " << waitDeadlineSeconds << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    // A child that has been reaped cannot be waited for again, so this answer must not depend on a
    // second wait.
    EXPECT_EQ(waitForExit(child), status) << "the same status, however often asked";
    EXPECT_EQ(readErrors(child).size(), 1048576u);
}

TEST(Child, GetsItsDisplayAndEnvironmentAndIsFoundOnPath)
{
    // ${DISPLAY-unset} gives "unset" only if the variable is absent; an empty one would print
    // nothing. So the first child shows that an empty display name removes DISPLAY.
    const char *script = "printf '%s|%s|%s' \"${DISPLAY-unset}\" \"$HARNESS_A\" \"$HOME\" >&2";
    // Set here only while the two children are started: one must inherit the value, the other must
    // see its own entry win.
    setenv("HARNESS_A", "inherited", 1);
    const Process unset = startProcess("sh", {"-c", script}, "", {"HOME=/nowhere"});
    const Process set = startProcess("sh", {"-c", script}, ":7", {"HARNESS_A=replaced"});
    unsetenv("HARNESS_A");
    EXPECT_EQ(waitForExit(unset), 0);
    EXPECT_EQ(waitForExit(set), 0);
    EXPECT_EQ(readErrors(unset), "unset|inherited|/nowhere");
    // HOME may be missing here too; the shell then expands it to nothing, which the empty string
    // matches.
    const char *home = getenv("HOME");
    EXPECT_EQ(readErrors(set), ":7|replaced|" + std::string(home ? home : ""));

    // A program that cannot be run is reported by startProcess itself, not by a child's exit
    // status.
    EXPECT_THROW(startProcess("/nonexistent/program", {}, "", {}), std::runtime_error);
    EXPECT_THROW(startProcess("/bin/sh", {}, "", {"NOT_AN_ENTRY"}), std::invalid_argument);
}

} // namespace
