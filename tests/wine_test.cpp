// SPDX-License-Identifier: MIT
// The Windows build (scripts/build-windows) under Wine, on a private X server with Mesa, watched
// from another X client as program_test watches the Linux program: one window, the scene in its
// colours, animation, and status 0 when asked to close.
//
// The Wine prefix is made once by the wine_prefix test before these run. Each case has the
// prefix's wineserver to itself and ends it, so that no Wine process outlives the X server it
// was started on.
#include "command_lines.h"
#include "pe_file.h"
#include "pixel_format.h"
#include "program.h"
#include "running_program.h"
#include "surfaces.h"
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// Kills the prefix's wineserver and the Windows processes it keeps (explorer.exe and the
// services), and waits until they are gone.
void endWineSession()
{
    for (const char *option : {"-k", "-w"}) {
        const Process wineserver = startProcess(WINESERVER_PATH, {option}, "", {});
        waitForExit(wineserver, 30);
    }
}

class WineSession : public ::testing::Environment
{
    void SetUp() override
    {
        setenv("WINEPREFIX", WINE_PREFIX, 1);
        setenv("WINEDEBUG", "-all", 1); // Wine's own diagnostics would bury the program's
        endWineSession();               // left over from a case that was killed
    }
    void TearDown() override
    {
        endWineSession();
    }
};
const auto *const session = ::testing::AddGlobalTestEnvironment(new WineSession);

struct Census {
    int pixels[surfaceKinds][2] = {}; // per surface, in the window's left and right halves
    float ballX = 0, ballY = 0;       // the centre of the ball's pixels
    int of(Surface surface) const
    {
        return pixels[surface][0] + pixels[surface][1];
    }
};

Census census(const Image &image)
{
    Census counted;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Surface surface = classify(image.at(x, y));
            ++counted.pixels[surface][x >= image.width / 2];
            if (surface == ball) {
                counted.ballX += x;
                counted.ballY += y;
            }
        }
    if (const int ballPixels = counted.of(ball)) {
        counted.ballX /= ballPixels;
        counted.ballY /= ballPixels;
    }
    return counted;
}

// The mapped windows that show on the screen and that a window manager would manage. Wine
// keeps windows of its own mapped: one off screen (Wine 8 and 10), and from Wine 10 on (Debian
// 13's) a 1 x 1 override-redirect one at (0, 0) too; neither is the program's.
std::vector<TopLevel> windowsOnScreen(void *display)
{
    std::vector<TopLevel> shown;
    for (const TopLevel &window : topLevelWindows(display))
        if (window.x + window.width > 0 && window.y + window.height > 0 && !window.overrideRedirect)
            shown.push_back(window);
    return shown;
}

// Waits for the program's one window on the screen and returns it; fails the test and ends
// the Wine session if none comes.
std::optional<TopLevel> waitForTheWindow(void *display, const Process &program)
{
    std::vector<TopLevel> windows;
    int status = 0;
    const bool shown = waitUntil([&] {
        windows = windowsOnScreen(display);
        return !windows.empty() || hasEnded(program, status);
    });
    if (windows.empty()) {
        endWineSession();
        ADD_FAILURE() << (shown ? "the program ended without a window: " : "no window in time: ")
                      << readErrors(program);
        return std::nullopt;
    }
    EXPECT_EQ(windows.size(), 1u) << "exactly one window";
    return windows[0];
}

// Waits until the window shows the scene, the floor drawn; returns the frame it showed.
Image waitForTheScene(void *display, const TopLevel &window)
{
    Image image;
    Census scene;
    EXPECT_TRUE(waitUntil([&] {
        image = grabWindow(display, window.id);
        scene = census(image);
        return scene.of(floorSlab) > 20000;
    })) << "the floor is drawn: "
        << scene.of(floorSlab) << " pixels";
    return image;
}

// Asks the window to close: the program ends with status 0 and leaves no window.
void expectToEndWhenAskedToClose(void *display, const TopLevel &window, const Process &program)
{
    askToClose(display, window.id);
    const int status = waitForExit(program, 30); // Wine with no window manager takes about 2 s
    endWineSession(); // the Wine processes it started hold its standard error open
    const std::string errors = readErrors(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_TRUE(windowsOnScreen(display).empty());
}

class WindowsBuild : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(WindowsBuild, ShowsTheSceneInOneWindowAndEndsWithStatusZeroWhenAskedToClose)
{
    const std::string displayName = startVirtualDisplay();
    void *display = connectTo(displayName);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram(GetParam().arguments, displayName);
    const std::optional<TopLevel> shown = waitForTheWindow(display, program);
    ASSERT_TRUE(shown);
    const TopLevel window = *shown;
    EXPECT_EQ(window.name, windowTitle);
    ASSERT_EQ(window.width, 400);
    ASSERT_EQ(window.height, 400);
    // Windows places the frame at (100, 100); the inside starts past its border and title bar.
    EXPECT_GT(window.x, 100);
    EXPECT_LT(window.x, 120);
    EXPECT_GT(window.y, window.x);
    EXPECT_LT(window.y, 160);

    // The first frames may still be on their way.
    const Image image = waitForTheScene(display, window);
    expectClearColourWhereNoBodyIs(image);
    const Census scene = census(image);
    EXPECT_GT(scene.pixels[platform][0], 2000) << "the second board, on the left";
    EXPECT_GT(scene.pixels[platform][1], 2000) << "the first board, on the right";
    // A few pixels are too dim to tell (the unlit side of the ball, the boards' edges); a wrong
    // colour or light would make thousands.
    EXPECT_LT(scene.of(unknown), 800) << "pixels of no body";

    // The ball starts at the top edge of the view, falls into it and moves on.
    Census falling, later;
    EXPECT_TRUE(waitUntil([&] {
        falling = census(grabWindow(display, window.id));
        return falling.of(ball) > 1000;
    })) << "the ball comes into view: "
        << falling.of(ball) << " pixels";
    EXPECT_TRUE(waitUntil([&] {
        later = census(grabWindow(display, window.id));
        return std::abs(later.ballY - falling.ballY) + std::abs(later.ballX - falling.ballX) > 5;
    })) << "the ball moves";

    expectToEndWhenAskedToClose(display, window, program);
    disconnect(display);
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsBuild, ::testing::ValuesIn(windowCommandLines), nameOf);

// Wine gives the window of the pixel format the program chose a child X window of that
// format's visual, inside the window it shows (whose own visual is the screen's default, and
// says nothing about what the program asked for). Its GLX configuration is the pixel format.
TEST(Wine, DrawsIntoADoubleBufferedRgbaWindowWithADepthBuffer)
{
    const std::string displayName = startVirtualDisplay();
    void *display = connectTo(displayName);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram({}, displayName);
    const std::optional<TopLevel> window = waitForTheWindow(display, program);
    ASSERT_TRUE(window);
    unsigned long drawn = window->id;
    EXPECT_TRUE(waitUntil([&] {
        drawn = drawnWindow(display, window->id);
        return drawn != window->id;
    })) << "no window of the pixel format inside the one Wine shows";
    expectTheAskedForPixelFormat(pixelFormatOf(display, drawn));
    expectToEndWhenAskedToClose(display, *window, program);
    disconnect(display);
}

// The icon a window manager, a taskbar and a window switcher show: Wine gives the X window the
// icon of its window class as _NET_WM_ICON, the big icon (32 x 32) and the small one (16 x 16),
// each as its width, its height, then its pixels as ARGB, top row first. freeglut's class has
// the icon that LoadIcon finds by the name GLUT_ICON; without it, it has Windows' own logo.
std::map<int, std::vector<uint32_t>> netWmIcon(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    std::map<int, std::vector<uint32_t>> icons;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
        !data)
        return icons;
    // Xlib hands format-32 items over as longs.
    const unsigned long *items = reinterpret_cast<const unsigned long *>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
        const unsigned long width = items[at], height = items[at + 1];
        if (width == 0 || width != height || at + 2 + width * height > count)
            break;
        std::vector<uint32_t> &pixels = icons[int(width)];
        for (unsigned long i = 0; i < width * height; ++i)
            pixels.push_back(uint32_t(items[at + 2 + i]));
        at += 2 + width * height;
    }
    XFree(data);
    return icons;
}

TEST(Wine, TheWindowHasTheIconOfTheExe)
{
    const std::string displayName = startVirtualDisplay();
    void *display = connectTo(displayName);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram({}, displayName);
    const std::optional<TopLevel> window = waitForTheWindow(display, program);
    ASSERT_TRUE(window);
    std::map<int, std::vector<uint32_t>> shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = netWmIcon(display, window->id);
        return shown.count(16) && shown.count(32);
    })) << "the window has no 16 and 32 pixel icons";
    for (const IconImage &image : readIcoFile(ICON_PATH))
        if (shown.count(image.width)) {
            EXPECT_TRUE(shown[image.width] == image.argb())
                << "the window's " << image.width << " pixel icon is not that of " << ICON_PATH
                << ": freeglut did not find GLUT_ICON";
        }
    expectToEndWhenAskedToClose(display, *window, program);
    disconnect(display);
}

// What freeglut cannot start with it says on standard error, and ends the program with status 1
// before any window opens.
TEST(Wine, RefusesADisplayOptionWithoutANameWithTheToolkitsMessageAndStatusOne)
{
    const std::string displayName = startVirtualDisplay();
    const Process program = startProgram({"-display"}, displayName);
    const int status = waitForExit(program, 30);
    endWineSession(); // the Wine processes it started hold its standard error open
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readErrors(program).find("): -display parameter must be followed by display name"),
              std::string::npos)
        << readErrors(program);
}

// On an X server without OpenGL (no GLX) freeglut for Windows carries on: it uses neither what
// SetPixelFormat nor what wglCreateContext returns. The window opens, stays black, and the
// program runs until it is closed, as it would with OpenGL, and says nothing of it.
TEST(Wine, WithoutOpenGLShowsABlackWindowAndRunsUntilClosed)
{
    XServer server = launchXServer(24, false, false);
    void *display = connectTo(server.display);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram({}, server.display);
    const std::optional<TopLevel> window = waitForTheWindow(display, program);
    if (!window)
        stopXServer(server);
    ASSERT_TRUE(window);
    // Black from the start: what is waited for is a window that can be read.
    Image image;
    EXPECT_TRUE(waitUntil([&] {
        try {
            image = grabWindow(display, window->id);
        } catch (const std::runtime_error &) {
            return false;
        }
        return true;
    }));
    int black = 0;
    for (const Rgb &pixel : image.pixels)
        black += pixel.r == 0 && pixel.g == 0 && pixel.b == 0;
    EXPECT_EQ(image.width * image.height, 400 * 400);
    EXPECT_EQ(black, 400 * 400) << "pixels other than black, without OpenGL";
    int status = 0;
    EXPECT_FALSE(hasEnded(program, status)) << "it ended: " << readErrors(program);
    expectToEndWhenAskedToClose(display, *window, program);
    EXPECT_EQ(readErrors(program).find("OpenGL"), std::string::npos)
        << "it says something of OpenGL after all";
    disconnect(display);
    stopXServer(server);
}

// Self-contained: freeglut, Bullet and the compiler's runtime (libgcc, libstdc++, winpthread)
// are linked in, so the .exe needs no DLL beside it, only Windows' own.
TEST(Wine, WindowsBuildImportsOnlyWindowsOwnDlls)
{
    FILE *headers =
        popen(("'" OBJDUMP_PATH "' -p '" + std::string(programPath()) + "'").c_str(), "r");
    ASSERT_NE(headers, nullptr);
    std::set<std::string> imported;
    char line[512];
    while (fgets(line, sizeof line, headers)) {
        std::string text = line;
        const size_t at = text.find("DLL Name: ");
        if (at == std::string::npos)
            continue;
        text = text.substr(at + 10, text.find_first_of("\r\n", at) - at - 10);
        for (char &c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        imported.insert(text);
    }
    ASSERT_EQ(pclose(headers), 0);
    const std::set<std::string> windowsOwn{"advapi32.dll", "gdi32.dll",  "glu32.dll",
                                           "kernel32.dll", "msvcrt.dll", "opengl32.dll",
                                           "user32.dll",   "winmm.dll"};
    EXPECT_EQ(imported, windowsOwn);
}

} // namespace
