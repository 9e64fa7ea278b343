// SPDX-License-Identifier: MIT
#include "running_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xlib.h>

// Starts a program as a child process with its standard error on a pipe, then follows it from two
// sides: as its parent, through its wait status, resource use and error text, and as an X client,
// through the windows it maps. Copies of a Process share one ProcessState, into which hasEnded,
// waitForExit and readErrors drain the pipe, while reap stores the wait status.
// startAndWaitForWindows joins both sides: display, connection and program, in that order, then
// polling until a window shows or the process ends.
const char *const windowTitle = "RudeRU1, FreeGLUT, C++";
const char *programPath()
{
    const char *named = std::getenv("BOUNCING_BALL_PROGRAM");
    // A variable set to the empty string counts as unset.
    return named && *named ? named : BUILT_PROGRAM_PATH;
}

Process startProgram(const std::vector<std::string> &arguments, const std::string &display)
{
    const std::string program = programPath();
    const std::string windowsSuffix = ".exe";
    // The size test comes first because the subtraction below would wrap around for a name shorter
    // than the suffix. "a.exe" has 5 characters, so the comparison starts at index 1. Case
    // matters: "a.EXE" is started directly.
    if (program.size() < windowsSuffix.size() ||
        program.compare(program.size() - windowsSuffix.size(), windowsSuffix.size(),
                        windowsSuffix) != 0)
        return startProcess(program, arguments, display, {});
    // The Windows build runs under Wine: wine is the process the test watches, and the program
    // its first argument.
    std::vector<std::string> launched{program};
    launched.insert(launched.end(), arguments.begin(), arguments.end());
    return startProcess("wine", launched, display, {});
}

// status and usage mean something only once ended is true.
struct ProcessState {
    int errorPipe = -1; // the read end, non-blocking; -1 once at its end
    std::string errors;
    bool ended = false;
    int status = 0;
    rusage usage{};

    ~ProcessState()
    {
        if (errorPipe >= 0)
            close(errorPipe);
    }
};

namespace
{

// The prefix includes the equals sign and must match at index 0, so removing DISPLAY leaves an
// entry such as DISPLAY_MODE=1 alone.
void removeVariable(std::vector<std::string> &environment, const std::string &name)
{
    const std::string prefix = name + "=";
    environment.erase(
        std::remove_if(environment.begin(), environment.end(),
                       [&](const std::string &entry) { return entry.rfind(prefix, 0) == 0; }),
        environment.end());
}

// The environment with each NAME=value entry in `entries` added, or replacing the one of its
// name.
std::vector<std::string> environmentWith(std::vector<std::string> result,
                                         const std::vector<std::string> &entries)
{
    // Entries are applied in order, so of two with the same name the later one wins.
    for (const std::string &entry : entries) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::invalid_argument("not a NAME=value environment entry: " + entry);
        removeVariable(result, entry.substr(0, equals));
        result.push_back(entry);
    }
    return result;
}

// The pointers lead into the strings' own buffers: the vector passed in must outlive the result
// and stay unchanged while it is used. The closing null is how exec finds the end of argv and
// envp.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what has arrived on the process's standard error, without blocking.
void collectErrors(ProcessState &state)
{
    char buffer[65536];
    while (state.errorPipe >= 0) {
        const ssize_t n = read(state.errorPipe, buffer, sizeof buffer);
        if (n > 0) {
            state.errors.append(buffer, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The pipe is empty for now, but something still holds its write end open.
            return;
        } else {
            // End of file, or a read error. The -1 ends this loop and turns later calls into
            // no-ops.
            close(state.errorPipe);
            state.errorPipe = -1;
        }
    }
}

// A child can be waited for only once, and its pid may be reused afterwards, so ended guards the
// call. With WNOHANG, wait4 returns 0 while the child still runs.
bool reap(const Process &process)
{
    ProcessState &state = *process.state;
    if (!state.ended && wait4(process.pid, &state.status, WNOHANG, &state.usage) == process.pid)
        state.ended = true;
    return state.ended;
}

} // namespace

Process startProcess(const std::string &path, const std::vector<std::string> &arguments,
                     const std::string &display, const std::vector<std::string> &environment)
{
    // The child gets only what posix_spawn does for it, all made here beforehand: this process
    // has other threads (the rasteriser's), and a child forked from it could not safely
    // allocate or change its environment before exec.
    std::vector<std::string> inherited;
    for (char **entry = environ; *entry; ++entry)
        inherited.emplace_back(*entry);
    // Overrides can add or replace a variable but not unset one, so an inherited DISPLAY has to go
    // here.
    if (display.empty())
        removeVariable(inherited, "DISPLAY");
    std::vector<std::string> overrides;
#ifdef KEEP_LOADED_PATH
    // Sanitized build: see keep_loaded.cpp.
    overrides.push_back("LD_PRELOAD=" KEEP_LOADED_PATH);
    // Turns off AddressSanitizer's check that its runtime is loaded first, which a preloaded
    // library can trip.
    overrides.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    if (!display.empty())
        overrides.push_back("DISPLAY=" + display);
    // The caller's entries go last, so they win over the ones set above.
    overrides.insert(overrides.end(), environment.begin(), environment.end());
    std::vector<std::string> environmentStrings = environmentWith(inherited, overrides);
    std::vector<std::string> argumentStrings{path};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv = pointersTo(argumentStrings);
    std::vector<char *> envp = pointersTo(environmentStrings);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Only the read end is non-blocking; the child's writes still block when the pipe is full.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard error does not inherit close-on-exec, so it survives the exec
    // while both original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

    Process process;
    // The spawn functions return the error number itself instead of setting errno, hence
    // strerror(failed) below.
    const int failed = (path.find('/') == std::string::npos ? posix_spawnp : posix_spawn)(
        &process.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading could never reach end of file.
    close(pipeFds[1]);
    if (failed) {
        close(pipeFds[0]);
        throw std::runtime_error("could not start " + path + ": " + std::strerror(failed));
    }
    process.state = std::make_shared<ProcessState>();
    process.state->errorPipe = pipeFds[0];
    return process;
}

// Does not block; status is left untouched while the process runs.
bool hasEnded(const Process &process, int &status)
{
    collectErrors(*process.state);
    if (!reap(process))
        return false;
    status = process.state->status;
    return true;
}

int waitForExit(const Process &process, double timeoutSeconds, rusage *usage)
{
    ProcessState &state = *process.state;
    // Drains standard error at each look, so that a process writing a lot never stalls.
    if (!waitUntil(
            [&] {
                collectErrors(state);
                return reap(process);
            },
            timeoutSeconds, 0.01)) {
        // Records the failure without leaving the function, so the process is still killed and
        // reaped.
        ADD_FAILURE() << "the program did not end within " << timeoutSeconds << " s";
        kill(process.pid, SIGKILL);
        wait4(process.pid, &state.status, 0, &state.usage);
        state.ended = true;
    }
    // Picks up what was written between the last look at the pipe and the end of the process.
    collectErrors(state);
    if (usage)
        *usage = state.usage;
    // This is the raw wait status, to be taken apart with WIFEXITED and its kin: on Linux, exit(1)
    // gives 256, not 1.
    return state.status;
}

std::string readErrors(const Process &process)
{
    // Once the process has ended, everything it wrote is already in the pipe.
    collectErrors(*process.state);
    return process.state->errors;
}

// Returns -1 if the status file cannot be opened or has no VmRSS line. A line "VmRSS:    5120 kB"
// gives 5120, as the blank in the format matches any run of white space.
long residentKilobytes(pid_t pid)
{
    FILE *status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1)
            break;
    fclose(status);
    return kilobytes;
}

void *connectTo(const std::string &display)
{
    return XOpenDisplay(display.c_str());
}

void disconnect(void *display)
{
    XCloseDisplay(static_cast<Display *>(display));
}

namespace
{
// A program (Wine above all) may destroy a window between the listing of the root's children
// and the look at one of them; Xlib's default handler would end the test process for that.
int (*defaultErrorHandler)(Display *, XErrorEvent *);
int ignoringVanishedWindows(Display *display, XErrorEvent *error)
{
    return error->error_code == BadWindow ? 0 : defaultErrorHandler(display, error);
}
} // namespace

std::vector<TopLevel> topLevelWindows(void *connection)
{
    Display *display = static_cast<Display *>(connection);
    // Flushes out errors of earlier requests first, so that they still reach the handler already
    // in place.
    XSync(display, False);
    defaultErrorHandler = XSetErrorHandler(ignoringVanishedWindows);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<TopLevel> windows;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        TopLevel window{children[i],
                        "",
                        attributes.x,
                        attributes.y,
                        attributes.width,
                        attributes.height,
                        bool(attributes.override_redirect)};
        char *name = nullptr;
        // A window without a name keeps the empty string.
        if (XFetchName(display, children[i], &name) && name) {
            window.name = name;
            XFree(name);
        }
        windows.push_back(window);
    }
    if (children)
        XFree(children);
    XSync(display, False); // any error of the listing's arrives while it is ignored
    XSetErrorHandler(defaultErrorHandler);
    return windows;
}

void askToClose(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    // Zeroed, so the fields not set below are sent as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests; without the flush this one could sit unsent while the test waits for
    // the program to exit.
    XFlush(display);
}

Started startAndWaitForWindows(const std::vector<std::string> &arguments)
{
    Started started;
    started.displayName = startVirtualDisplay();
    started.display = connectTo(started.displayName);
    if (!started.display)
        throw std::runtime_error("cannot connect to " + started.displayName);
    started.program = startProgram(arguments, started.displayName);
    if (!waitUntil([&] {
            started.windows = topLevelWindows(started.display);
            // The windows are looked at first, so once one shows, hasEnded is not called and
            // status keeps its 0, which then says nothing about an exit.
            return !started.windows.empty() || hasEnded(started.program, started.status);
        }))
        ADD_FAILURE() << "neither a window nor an exit within " << waitDeadlineSeconds << " s";
    return started;
}
