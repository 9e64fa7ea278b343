/*
 * Launches a program as a child process with its standard error captured in a pipe, then observes
 * it from outside through wait calls, /proc and X requests. The start functions return a Process
 * whose pid is reaped by hasEnded or waitForExit and whose pipe is drained and closed by
 * readErrors. The window functions use a separate X connection, which connectTo opens and
 * disconnect closes.
 */
#include "running_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <X11/Xlib.h>

const char *const windowTitle = "RudeRU1, FreeGLUT, C++";
const char *const programPath = PROGRAM_PATH;

Process startProgram(const std::vector<std::string> &arguments, const std::string &display)
{
#ifdef PROGRAM_LAUNCHER
    // The Windows build runs under Wine: the launcher is the process the test watches, and the
    // program its first argument.
    std::vector<std::string> launched{programPath};
    launched.insert(launched.end(), arguments.begin(), arguments.end());
    return startProcess(PROGRAM_LAUNCHER, launched, display, {});
#else
    return startProcess(programPath, arguments, display, {});
#endif
}

Process startProcess(const std::string &path, const std::vector<std::string> &arguments,
                     const std::string &display, const std::vector<std::string> &environment)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    Process process;
    process.pid = fork();
    if (process.pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
#ifdef KEEP_LOADED_PATH
        // Sanitized build: see keep_loaded.cpp.
        setenv("LD_PRELOAD", KEEP_LOADED_PATH, 1);
        // AddressSanitizer otherwise refuses to start when another preloaded library comes ahead
        // of its runtime.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
#endif
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        // Applied after DISPLAY, so an entry such as DISPLAY=:5 wins. putenv keeps the pointer
        // itself, so the strings must live until execv.
        for (const std::string &entry : environment)
            putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the atexit handlers inherited from the test
        // process, which could act on resources the parent still uses.
        _exit(127);
    }
    // The parent must drop its write end, or readErrors would never see end of file.
    close(pipeFds[1]);
    process.errors = pipeFds[0];
    return process;
}

// Polls without blocking. A true result also reaps the child, so its status is delivered once and
// a later wait finds nothing.
bool hasEnded(const Process &process, int &status)
{
    return waitpid(process.pid, &status, WNOHANG) == process.pid;
}

int waitForExit(const Process &process, double timeoutSeconds, rusage *usage)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    rusage ignored;
    // WNOHANG makes wait4 return 0 while the child runs. On timeout the child is killed and
    // reaped, so the status normally shows SIGKILL, not an exit code.
    while (wait4(process.pid, &status, WNOHANG, usage ? usage : &ignored) != process.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end within " << timeoutSeconds << " s";
            kill(process.pid, SIGKILL);
            wait4(process.pid, &status, 0, usage ? usage : &ignored);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

std::string readErrors(const Process &process)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Blocks until every copy of the write end is closed, normally when the program ends. The
    // descriptor is closed afterwards, so call this once per Process.
    while ((n = read(process.errors, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(process.errors);
    return text;
}

long residentKilobytes(pid_t pid)
{
    FILE *status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return -1;
    char line[256];
    long kilobytes = -1;
    // A process that has exited but is not yet reaped has no VmRSS line, so the result stays -1.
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

std::vector<TopLevel> topLevelWindows(void *connection)
{
    Display *display = static_cast<Display *>(connection);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<TopLevel> windows;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        TopLevel window{children[i],      "", attributes.x, attributes.y, attributes.width,
                        attributes.height};
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            window.name = name;
            XFree(name);
        }
        windows.push_back(window);
    }
    if (children)
        XFree(children);
    return windows;
}

void askToClose(void *connection, unsigned long window)
{
    Display *display = static_cast<Display *>(connection);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. XFlush then pushes it out of Xlib's buffer.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}
