// SPDX-License-Identifier: MIT
// The built program as a user runs it: started as a process on a private X server and watched
// from another X client, the way a window manager or a screenshot tool sees it.
#include "clear_colour.h"
#include "command_lines.h"
#include "pixel_format.h"
#include "running_program.h"
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

// Grabs the window until a grab shows what `shows` looks for (returned); fails the test if the
// program ends first or the deadline passes.
std::optional<Image> grabUntil(void *display, unsigned long window, const Process &program,
                               const char *what, const std::function<bool(const Image &)> &shows)
{
    std::optional<Image> shown;
    int status;
    bool ended = false;
    if (waitUntil([&] {
            if ((ended = hasEnded(program, status)))
                return true;
            Image image = grabWindow(display, window);
            if (shows(image))
                shown = std::move(image);
            return bool(shown);
        }) &&
        ended)
        ADD_FAILURE() << "the program ended before the window showed " << what << ": "
                      << readErrors(program);
    else if (!shown)
        ADD_FAILURE() << "the window did not show " << what << " within " << waitDeadlineSeconds
                      << " s";
    return shown;
}

// Waits until the window shows a frame, the clear colour in its corner, and then until the
// picture has changed twice: the ball falls into view and moves on.
void expectAnimating(void *display, unsigned long window, const Process &program)
{
    std::optional<Image> last =
        grabUntil(display, window, program, "the clear colour", [](const Image &image) {
            const Rgb &corner = image.at(0, image.height - 1);
            return isClearColour(corner);
        });
    ASSERT_TRUE(last);
    for (int change = 0; change < 2 && last; ++change)
        last = grabUntil(display, window, program, "the picture moving",
                         [&](const Image &image) { return !sameImage(image, *last); });
}

// The one window the program shows: its title, size and place, and that it animates.
void expectTheWindow(void *display, const std::vector<TopLevel> &windows, const Process &program)
{
    ASSERT_EQ(windows.size(), 1u) << "exactly one window";
    const TopLevel &window = windows[0];
    EXPECT_EQ(window.name, windowTitle);
    EXPECT_EQ(window.x, 100);
    EXPECT_EQ(window.y, 100);
    EXPECT_EQ(window.width, 400);
    EXPECT_EQ(window.height, 400);
    expectAnimating(display, window.id, program);
}

// What the toolkit prints before a message of its own.
std::string fromTheToolkit(const std::string &message)
{
    return "freeglut (" + std::string(programPath()) + "): " + message + "\n";
}

// The window the program draws into has each property of the pixel format it asks for: double
// buffering, so that a viewer only ever sees finished frames; RGBA colour in a TrueColor
// visual; and a depth buffer, without which nearer bodies would not hide farther ones. Under
// Xvfb, frames drawn without one of these may still look right.
TEST(Program, DrawsIntoADoubleBufferedRgbaWindowWithADepthBuffer)
{
    const auto [displayName, display, program, windows, status] = startAndWaitForWindows();
    ASSERT_EQ(windows.size(), 1u) << readErrors(program);
    const unsigned long window = windows[0].id;
    EXPECT_EQ(drawnWindow(display, window), window) << "the toolkit draws into its window";
    expectTheAskedForPixelFormat(pixelFormatOf(display, drawnWindow(display, window)));
    askToClose(display, window);
    EXPECT_EQ(waitForExit(program), 0) << readErrors(program);
    disconnect(display);
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

// The toolkit reads its own options (-display, -geometry and a few more) and leaves the rest
// to the program, which reads none; those it cannot use it refuses with a message and status 1.
TEST_P(CommandLine, ShowsTheWindowOrTheToolkitsRefusalAsTheCaseStates)
{
    const CommandLineCase &expected = GetParam();
    auto [displayName, display, program, windows, status] =
        startAndWaitForWindows(expected.arguments);
    if (!windows.empty()) {
        EXPECT_EQ(expected.outcome, Outcome::theWindow) << "a window instead of refusing";
        expectTheWindow(display, windows, program);
        askToClose(display, windows[0].id);
        status = waitForExit(program);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << readErrors(program);
        EXPECT_TRUE(topLevelWindows(display).empty());
    } else {
        const std::string errors = readErrors(program);
        EXPECT_EQ(expected.outcome, Outcome::refused) << "ended without a window: " << errors;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(errors, fromTheToolkit(expected.refusal));
    }
    disconnect(display);
}

// The shared cases, and malformed and extreme ones.
std::vector<CommandLineCase> programCommandLines()
{
    std::vector<CommandLineCase> all = windowCommandLines;
    const std::vector<CommandLineCase> more{
        {"DisplayWithoutValue",
         {"-display"},
         Outcome::refused,
         "-display parameter must be followed by display name"},
        {"GeometryWithoutValue",
         {"-geometry"},
         Outcome::refused,
         "-geometry parameter must be followed by window geometry settings"},
        // A geometry the toolkit cannot parse it ignores.
        {"GarbageGeometry", {"-geometry", "-x+99999999999999999999x%%"}},
        {"HugeGeometry", {"-geometry", "100000x100000-70000-70000"}},
        {"LongArgument", {std::string(20000, 'a')}},
        {"LongDisplayName",
         {"-display", std::string(20000, 'd')},
         Outcome::refused,
         "failed to open display '" + std::string(20000, 'd') + "'"},
        {"NotUtf8", {"\xff\xfe\xc3\x28", "-geometry", "\x80\x81"}},
        {"UnknownOption", {"-frobnicate", "--", "-"}},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Program, CommandLine, ::testing::ValuesIn(programCommandLines()), nameOf);

class NoDisplay : public ::testing::TestWithParam<std::string>
{
};

TEST_P(NoDisplay, EndsWithTheToolkitsMessageAndStatusOne)
{
    const Process program = startProgram({}, GetParam());
    const int status = waitForExit(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readErrors(program), fromTheToolkit("failed to open display '" + GetParam() + "'"));
}

INSTANTIATE_TEST_SUITE_P(Program, NoDisplay, ::testing::Values("", ":31999"), [](const auto &info) {
    return std::string(info.param.empty() ? "Unset" : "Unreachable");
});

TEST(Program, EndsPromptlyWithAnErrorWhenTheDisplayGoesAway)
{
    auto [displayName, display, program, windows, status] = startAndWaitForWindows();
    ASSERT_EQ(windows.size(), 1u) << readErrors(program);
    expectAnimating(display, windows[0].id, program);
    disconnect(display);

    stopVirtualDisplay();
    status = waitForExit(program);
    const std::string errors = readErrors(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(errors.empty()) << "a message on standard error";
    RecordProperty("message", errors);
}

// The only events that reach the program are its timer, redisplays and resizes: it never
// registers an idle callback (it sleeps between ticks) nor any input callback, and it draws
// every frame through the toolkit's loop and double buffer. Read off the toolkit functions the
// built program imports; any other call it may make.
TEST(Program, UsesOnlyTheToolkitCallsOfItsDesign)
{
    FILE *symbols =
        popen(("nm -D --undefined-only '" + std::string(programPath()) + "'").c_str(), "r");
    ASSERT_NE(symbols, nullptr);
    std::set<std::string> toolkit;
    char line[512];
    while (fgets(line, sizeof line, symbols)) {
        const std::string text = line;
        const size_t at = text.find("glut");
        if (at != std::string::npos)
            toolkit.insert(text.substr(at, text.find_first_of("@ \n", at) - at));
    }
    ASSERT_EQ(pclose(symbols), 0) << "nm (binutils) is needed for this test";
    // Starting the toolkit and its one window, the three callbacks, the frame's swap, the loop.
    const char *const required[] = {
        "glutInit",          "glutInitDisplayMode", "glutInitWindowSize", "glutInitWindowPosition",
        "glutCreateWindow",  "glutDisplayFunc",     "glutReshapeFunc",    "glutTimerFunc",
        "glutPostRedisplay", "glutSwapBuffers",     "glutMainLoop"};
    // The idle callback, and every callback for input.
    const char *const forbidden[] = {"glutIdleFunc",
                                     "glutKeyboardFunc",
                                     "glutKeyboardUpFunc",
                                     "glutSpecialFunc",
                                     "glutSpecialUpFunc",
                                     "glutMouseFunc",
                                     "glutMouseWheelFunc",
                                     "glutMotionFunc",
                                     "glutPassiveMotionFunc",
                                     "glutEntryFunc",
                                     "glutJoystickFunc",
                                     "glutSpaceballMotionFunc",
                                     "glutSpaceballRotateFunc",
                                     "glutSpaceballButtonFunc",
                                     "glutButtonBoxFunc",
                                     "glutDialsFunc",
                                     "glutTabletMotionFunc",
                                     "glutTabletButtonFunc",
                                     "glutMultiEntryFunc",
                                     "glutMultiButtonFunc",
                                     "glutMultiMotionFunc",
                                     "glutMultiPassiveFunc"};
    for (const char *call : required)
        EXPECT_EQ(toolkit.count(call), 1u) << call << " is not imported";
    for (const char *call : forbidden)
        EXPECT_EQ(toolkit.count(call), 0u) << call << " is imported";
}

} // namespace
