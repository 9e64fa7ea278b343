// SPDX-License-Identifier: MIT
// The Windows build (scripts/build-windows) under Wine, on a private X server with Mesa, watched
// from another X client as program_test watches the Linux program: one window, the scene in its
// colours, animation, and status 0 when asked to close.
//
// The Wine prefix is made once by the wine_prefix test before these run. Each case has the
// prefix's wineserver to itself and ends it, so that no Wine process outlives the X server it
// was started on.
#include "program.h"
#include "running_program.h"
#include "surfaces.h"
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

struct CommandLineCase {
    const char *name;
    std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase &c, std::ostream *out)
{
    *out << c.name;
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

    std::vector<TopLevel> windows;
    int status = 0;
    const bool shown = waitUntil(
        [&] {
            windows = windowsOnScreen(display);
            return !windows.empty() || hasEnded(program, status);
        },
        60);
    if (windows.empty()) {
        endWineSession();
        FAIL() << (shown ? "the program ended without a window: " : "no window within 60 s: ")
               << readErrors(program);
    }
    ASSERT_EQ(windows.size(), 1u) << "exactly one window";
    const TopLevel window = windows[0];
    EXPECT_EQ(window.name, windowTitle);
    ASSERT_EQ(window.width, 400);
    ASSERT_EQ(window.height, 400);
    // Windows places the frame at (100, 100); the inside starts past its border and title bar.
    EXPECT_GT(window.x, 100);
    EXPECT_LT(window.x, 120);
    EXPECT_GT(window.y, window.x);
    EXPECT_LT(window.y, 160);

    // The first frames may still be on their way.
    Image image;
    Census scene;
    EXPECT_TRUE(waitUntil(
        [&] {
            image = grabWindow(display, window.id);
            scene = census(image);
            return scene.of(floorSlab) > 20000;
        },
        20))
        << "the floor is drawn: " << scene.of(floorSlab) << " pixels";
    for (const auto &[x, y] : {std::pair{0, 399}, {399, 399}, {200, 399}, {0, 250}}) {
        const Rgb &p = image.at(x, y);
        EXPECT_TRUE(p.r == 51 && p.g == 51 && p.b == 51)
            << "(" << x << ", " << y << ") is " << int(p.r) << ", " << int(p.g) << ", " << int(p.b)
            << ", not the clear colour";
    }
    EXPECT_GT(scene.pixels[platform][0], 2000) << "the second board, on the left";
    EXPECT_GT(scene.pixels[platform][1], 2000) << "the first board, on the right";
    // A few pixels are too dim to tell (the unlit side of the ball, the boards' edges); a wrong
    // colour or light would make thousands.
    EXPECT_LT(scene.of(unknown), 800) << "pixels of no body";

    // The ball starts at the top edge of the view, falls into it and moves on.
    Census falling, later;
    EXPECT_TRUE(waitUntil(
        [&] {
            falling = census(grabWindow(display, window.id));
            return falling.of(ball) > 1000;
        },
        20))
        << "the ball comes into view: " << falling.of(ball) << " pixels";
    EXPECT_TRUE(waitUntil(
        [&] {
            later = census(grabWindow(display, window.id));
            return std::abs(later.ballY - falling.ballY) + std::abs(later.ballX - falling.ballX) >
                   5;
        },
        20))
        << "the ball moves";

    askToClose(display, window.id);
    status = waitForExit(program, 30); // Wine with no window manager takes about 2 s
    endWineSession();                  // the Wine processes it started hold its standard error open
    const std::string errors = readErrors(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_TRUE(windowsOnScreen(display).empty());
    disconnect(display);
}

// As in program_test: the toolkit takes -geometry, but the program sets its size and position
// after it; arguments it does not know are left alone.
INSTANTIATE_TEST_SUITE_P(
    Wine, WindowsBuild,
    ::testing::Values(CommandLineCase{"NoArguments", {}},
                      CommandLineCase{"Geometry", {"-geometry", "640x480+5+5"}},
                      CommandLineCase{"UnknownArguments", {"--speed", "fast", "scene.txt", "-v"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Self-contained: freeglut, Bullet and the compiler's runtime (libgcc, libstdc++, winpthread)
// are linked in, so the .exe needs no DLL beside it, only Windows' own.
TEST(Wine, WindowsBuildImportsOnlyWindowsOwnDlls)
{
    FILE *headers =
        popen(("'" OBJDUMP_PATH "' -p '" + std::string(programPath) + "'").c_str(), "r");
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
