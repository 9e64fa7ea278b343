// The built program as a user runs it: started as a process on a private X server and watched
// from another X client, the way a window manager or a screenshot tool sees it.
#include "virtual_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

const char *const title = "RudeRU1, FreeGLUT, C++";

struct Process {
    pid_t pid = -1;
    int errors = -1; // its standard error, readable
};

// Starts the program with these arguments; display is its DISPLAY, or unset when empty.
Process start(const std::vector<std::string> &arguments, const std::string &display)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    Process process;
    process.pid = fork();
    if (process.pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
#ifdef KEEP_LOADED_PATH
        setenv("LD_PRELOAD", KEEP_LOADED_PATH, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
#endif
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(PROGRAM_PATH)};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(PROGRAM_PATH, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    process.errors = pipeFds[0];
    return process;
}

// Waits for the process to end and returns its wait status; kills it and fails after timeout.
int waitForExit(const Process &process, double timeoutSeconds = 10)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end within " << timeoutSeconds << " s";
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

struct TopLevel {
    Window id;
    std::string name;
    XWindowAttributes attributes;
};

// The mapped top-level windows on the display (with no window manager, the root's children).
std::vector<TopLevel> topLevelWindows(Display *display)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<TopLevel> windows;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        TopLevel window{children[i], "", {}};
        XGetWindowAttributes(display, window.id, &window.attributes);
        if (window.attributes.map_state != IsViewable)
            continue;
        char *name = nullptr;
        if (XFetchName(display, window.id, &name) && name) {
            window.name = name;
            XFree(name);
        }
        windows.push_back(window);
    }
    if (children)
        XFree(children);
    return windows;
}

std::vector<TopLevel> waitForWindow(Display *display)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<TopLevel> windows;
    while ((windows = topLevelWindows(display)).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return windows;
}

// What a window manager's close button sends.
void askToClose(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

bool sameImage(const Image &a, const Image &b)
{
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Rgb)) == 0;
}

struct CommandLineCase {
    const char *name;
    std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLine, OpensOneAnimatedWindowThatClosesWithStatusZero)
{
    const std::string displayName = startVirtualDisplay();
    Display *display = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display, nullptr);
    const Process program = start(GetParam().arguments, displayName);

    const std::vector<TopLevel> windows = waitForWindow(display);
    ASSERT_EQ(windows.size(), 1u) << "exactly one window";
    const TopLevel &window = windows[0];
    EXPECT_EQ(window.name, title);
    EXPECT_EQ(window.attributes.x, 100);
    EXPECT_EQ(window.attributes.y, 100);
    EXPECT_EQ(window.attributes.width, 400);
    EXPECT_EQ(window.attributes.height, 400);

    // It animates: the ball falls into view and moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Image first = grabWindow(display, window.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Image second = grabWindow(display, window.id);
    EXPECT_FALSE(sameImage(first, second)) << "the picture moves";
    const Rgb &corner = second.at(0, second.height - 1);
    EXPECT_EQ(corner.r, 51) << "the clear colour is shown";

    askToClose(display, window.id);
    const int status = waitForExit(program);
    const std::string errors = readAll(program.errors);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_TRUE(topLevelWindows(display).empty());
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(
    Program, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}},
        // The toolkit takes -geometry, but the program sets its size and position after it.
        CommandLineCase{"GeometryOption", {"-geometry", "640x480+5+5"}},
        CommandLineCase{"UnknownArguments", {"--speed", "fast", "scene.txt", "-v"}}),
    [](const auto &info) { return std::string(info.param.name); });

class NoDisplay : public ::testing::TestWithParam<std::string>
{
};

TEST_P(NoDisplay, EndsWithTheToolkitsMessageAndStatusOne)
{
    const Process program = start({}, GetParam());
    const int status = waitForExit(program);
    const std::string errors = readAll(program.errors);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors.find("freeglut"), std::string::npos) << errors;
    EXPECT_NE(errors.find("failed to open display"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Program, NoDisplay, ::testing::Values("", ":31999"), [](const auto &info) {
    return std::string(info.param.empty() ? "Unset" : "Unreachable");
});

} // namespace
