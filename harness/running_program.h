// SPDX-License-Identifier: MIT
// The built program as a separate process, and what another X client sees of it.
#pragma once

#include "virtual_display.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

extern const char *const windowTitle;
// The program the tests start: the one the environment variable BOUNCING_BALL_PROGRAM names when
// the test starts, else this build's own. A .exe is started under wine (found on PATH).
const char *programPath();

struct ProcessState;

struct Process {
    pid_t pid = -1;
    // What has been read of its standard error, and its wait status once it has ended; shared
    // by copies.
    std::shared_ptr<ProcessState> state;
};

// Starts the program with these arguments. display is its DISPLAY; empty leaves it unset.
Process startProgram(const std::vector<std::string> &arguments, const std::string &display);

// The same for any executable (looked up on PATH if path has no slash, so that a launcher such
// as wine can go in front of the program), with NAME=value entries added to or replacing the
// environment. Throws std::runtime_error if it cannot be started.
Process startProcess(const std::string &path, const std::vector<std::string> &arguments,
                     const std::string &display, const std::vector<std::string> &environment);

// Whether the process has ended, and if so its wait status. Also reads what it has written to
// standard error so far: a test that waits on a process in some other way should call this as
// it waits, or a process that writes more than a pipe holds stalls.
bool hasEnded(const Process &process, int &status);

// Waits for the process to end, reading its standard error meanwhile, and returns its wait
// status; kills it and fails the test if it takes longer than timeoutSeconds. usage, if given,
// receives its resource use.
int waitForExit(const Process &process, double timeoutSeconds = waitDeadlineSeconds,
                rusage *usage = nullptr);

// Everything the process has written to standard error: all of it once it has ended.
std::string readErrors(const Process &process);

// Resident memory of a running process, in kilobytes.
long residentKilobytes(pid_t pid);

struct TopLevel {
    unsigned long id;
    std::string name;
    int x, y, width, height;
    bool overrideRedirect; // placed by its program itself, past any window manager
};

// An X client connection of the test's own (a Display *).
void *connectTo(const std::string &display);
void disconnect(void *display);

// The mapped top-level windows: with no window manager, the root's mapped children. A window
// that goes away while they are listed is left out.
std::vector<TopLevel> topLevelWindows(void *display);

// Sends what a window manager's close button sends: a WM_DELETE_WINDOW client message.
void askToClose(void *display, unsigned long window);

// What every test of the running program starts with: an X server of its own, a connection of
// the test's own to it, and the program started there with these arguments, once it has shown
// its windows or ended.
struct Started {
    std::string displayName;
    void *display = nullptr;
    Process program;
    std::vector<TopLevel> windows; // empty if it ended first (status) or the deadline passed
    int status = 0;
};
Started startAndWaitForWindows(const std::vector<std::string> &arguments = {});
