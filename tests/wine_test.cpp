// The Windows build (scripts/build-windows) under Wine, on a private X server with Mesa, watched
// from another X client as program_test watches the Linux program: one window, the scene in its
// colours, animation, and status 0 when asked to close.
//
// The Wine prefix is made once by the wine_prefix test before these run. Each case has the
// prefix's wineserver to itself and ends it, so that no Wine process outlives the X server it
// was started on.
#include "program.h"
#include "running_program.h"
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
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xlib.h>
#include <vector>

namespace
{

// Polls done() until it holds or the deadline passes; returns whether it held.
template <typename Condition> bool waitFor(Condition done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Kills the prefix's wineserver and the Windows processes it keeps (explorer.exe and the
// services), and waits until they are gone.
void endWineSession()
{
    for (const char *option : {"-k", "-w"}) {
        const Process wineserver = startProcess(WINESERVER_PATH, {option}, "", {});
        waitForExit(wineserver, 30);
        close(wineserver.errors);
    }
}

// Wine makes and drops windows of its own while it starts: one may be gone between the test's
// listing of the windows and its look at it, which Xlib would otherwise treat as fatal.
int (*xlibErrorHandler)(Display *, XErrorEvent *);
int toleratingVanishedWindows(Display *display, XErrorEvent *error)
{
    return error->error_code == BadWindow ? 0 : xlibErrorHandler(display, error);
}

class WineSession : public ::testing::Environment
{
    void SetUp() override
    {
        xlibErrorHandler = XSetErrorHandler(toleratingVanishedWindows);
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

// Which body a pixel shows, by the direction of its colour: lit by one light with no specular
// term, a pixel is the global ambient (0.2 times the default material ambient 0.2) plus the
// body's diffuse colour scaled by how squarely the light meets it.
enum Surface { background, ball, floorSlab, platform, unknown, surfaces };

Surface surfaceOf(const Rgb &p)
{
    if (p.r == 51 && p.g == 51 && p.b == 51)
        return background; // exactly the clear colour
    const float ambient = 0.04f * 255;
    const btVector3 lit(p.r - ambient, p.g - ambient, p.b - ambient);
    const GLfloat *diffuse[] = {sphereMaterialDiffuse, floorMaterialDiffuse,
                                platformMaterialDiffuse};
    for (int body = 0; body < 3; ++body) {
        const btVector3 colour(diffuse[body][0], diffuse[body][1], diffuse[body][2]);
        if (lit.length() > 8 && lit.dot(colour) / (lit.length() * colour.length()) > 0.998f)
            return Surface(ball + body);
    }
    return unknown;
}

struct Census {
    int pixels[surfaces][2] = {}; // per surface, in the window's left and right halves
    float ballX = 0, ballY = 0;   // the centre of the ball's pixels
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
            const Surface surface = surfaceOf(image.at(x, y));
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

// The mapped windows that show on the screen: Wine keeps one of its own mapped, off screen.
std::vector<TopLevel> windowsOnScreen(void *display)
{
    std::vector<TopLevel> shown;
    for (const TopLevel &window : topLevelWindows(display))
        if (window.x + window.width > 0 && window.y + window.height > 0)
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
    const bool shown = waitFor(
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
    EXPECT_TRUE(waitFor(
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
    EXPECT_TRUE(waitFor(
        [&] {
            falling = census(grabWindow(display, window.id));
            return falling.of(ball) > 1000;
        },
        20))
        << "the ball comes into view: " << falling.of(ball) << " pixels";
    EXPECT_TRUE(waitFor(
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
