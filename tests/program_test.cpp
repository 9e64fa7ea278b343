// The built program as a user runs it: started as a process on a private X server and watched
// from another X client, the way a window manager or a screenshot tool sees it.
#include "running_program.h"
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{

bool sameImage(const Image &a, const Image &b)
{
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Rgb)) == 0;
}

// Waits until the program shows a window (returned) or ends (status set, nothing returned).
std::optional<std::vector<TopLevel>> waitForWindows(void *display, const Process &program,
                                                    int &status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<TopLevel> windows = topLevelWindows(display);
        if (!windows.empty())
            return windows;
        if (hasEnded(program, status))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "neither a window nor an exit within 20 s";
    return std::nullopt;
}

// The one window the program shows: its title, size and place, and that it animates.
void expectTheWindow(void *display, const std::vector<TopLevel> &windows)
{
    ASSERT_EQ(windows.size(), 1u) << "exactly one window";
    const TopLevel &window = windows[0];
    EXPECT_EQ(window.name, windowTitle);
    EXPECT_EQ(window.x, 100);
    EXPECT_EQ(window.y, 100);
    EXPECT_EQ(window.width, 400);
    EXPECT_EQ(window.height, 400);

    // The ball falls into view and moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Image first = grabWindow(display, window.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Image second = grabWindow(display, window.id);
    EXPECT_FALSE(sameImage(first, second)) << "the picture moves";
    const Rgb &corner = second.at(0, second.height - 1);
    EXPECT_EQ(corner.r, 51) << "the clear colour is shown";
}

struct CommandLineCase {
    const char *name;
    std::vector<std::string> arguments;
    bool mayRefuse; // the toolkit may stop with its message and status 1 instead
};

void PrintTo(const CommandLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLine, RunsTheSameWindowOrEndsWithTheToolkitsMessage)
{
    const std::string displayName = startVirtualDisplay();
    void *display = connectTo(displayName);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram(GetParam().arguments, displayName);

    int status = 0;
    if (const auto windows = waitForWindows(display, program, status)) {
        expectTheWindow(display, *windows);
        askToClose(display, (*windows)[0].id);
        status = waitForExit(program);
        const std::string errors = readErrors(program);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
        EXPECT_TRUE(topLevelWindows(display).empty());
    } else {
        const std::string errors = readErrors(program);
        EXPECT_TRUE(GetParam().mayRefuse) << "the program ended without a window: " << errors;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(errors.rfind("freeglut", 0), 0u) << errors;
    }
    disconnect(display);
}

INSTANTIATE_TEST_SUITE_P(
    Program, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, false},
        // The toolkit takes -geometry, but the program sets its size and position after it.
        CommandLineCase{"Geometry", {"-geometry", "640x480+5+5"}, false},
        CommandLineCase{"UnknownArguments", {"--speed", "fast", "scene.txt", "-v"}, false},
        CommandLineCase{"DisplayWithoutValue", {"-display"}, true},
        CommandLineCase{"GeometryWithoutValue", {"-geometry"}, true},
        CommandLineCase{"GarbageGeometry", {"-geometry", "-x+99999999999999999999x%%"}, true},
        CommandLineCase{"HugeGeometry", {"-geometry", "100000x100000-70000-70000"}, true},
        CommandLineCase{"LongArgument", {std::string(20000, 'a')}, true},
        CommandLineCase{"LongDisplayName", {"-display", std::string(20000, 'd')}, true},
        CommandLineCase{"NotUtf8", {"\xff\xfe\xc3\x28", "-geometry", "\x80\x81"}, true},
        CommandLineCase{"UnknownOption", {"-frobnicate", "--", "-"}, true}),
    [](const auto &info) { return std::string(info.param.name); });

class NoDisplay : public ::testing::TestWithParam<std::string>
{
};

TEST_P(NoDisplay, EndsWithTheToolkitsMessageAndStatusOne)
{
    const Process program = startProgram({}, GetParam());
    const int status = waitForExit(program);
    const std::string errors = readErrors(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors.find("freeglut"), std::string::npos) << errors;
    EXPECT_NE(errors.find("failed to open display"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Program, NoDisplay, ::testing::Values("", ":31999"), [](const auto &info) {
    return std::string(info.param.empty() ? "Unset" : "Unreachable");
});

TEST(Program, EndsPromptlyWithAnErrorWhenTheDisplayGoesAway)
{
    const std::string displayName = startVirtualDisplay();
    void *display = connectTo(displayName);
    ASSERT_NE(display, nullptr);
    const Process program = startProgram({}, displayName);
    int status = 0;
    ASSERT_TRUE(waitForWindows(display, program, status)) << readErrors(program);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // animating
    disconnect(display);

    stopVirtualDisplay();
    status = waitForExit(program, 5);
    const std::string errors = readErrors(program);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(errors.empty()) << "a message on standard error";
    RecordProperty("message", errors);
}

// The only events that reach the program are its timer, redisplays and resizes: it never
// registers an idle callback (it sleeps between ticks) nor any input callback. Read off the
// toolkit functions the built program imports.
TEST(Program, UsesOnlyTheToolkitCallsOfItsDesign)
{
    FILE *symbols =
        popen(("nm -D --undefined-only '" + std::string(programPath) + "'").c_str(), "r");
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
    const std::set<std::string> expected{
        "glutCreateWindow",       "glutDisplayFunc",    "glutInit",        "glutInitDisplayMode",
        "glutInitWindowPosition", "glutInitWindowSize", "glutMainLoop",    "glutPostRedisplay",
        "glutReshapeFunc",        "glutSolidCube",      "glutSolidSphere", "glutSwapBuffers",
        "glutTimerFunc"};
    EXPECT_EQ(toolkit, expected);
}

} // namespace
