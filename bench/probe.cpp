// SPDX-License-Identifier: MIT
// Preloaded into a program under measurement: times its ticks and frames on their way through
// the toolkit, and when the process exits writes what it saw to the file named by PROBE_OUT.
// PROBE_T0 is the monotonic time, in seconds, at which the process was started.
#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace
{

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Pending {
    void (*callback)(int);
    int value;
};
Pending pending[64]; // a program has one timer pending, rarely a few
unsigned nextSlot = 0;

long ticks = 0, periods = 0, frames = 0;
double lastTick = -1, periodSum = 0, worstPeriod = 0, firstFrame = -1, lastFrame = -1;

void fired(int slot)
{
    const double t = now();
    if (lastTick >= 0) {
        periodSum += t - lastTick;
        worstPeriod = std::max(worstPeriod, t - lastTick);
        ++periods;
    }
    lastTick = t;
    ++ticks;
    pending[slot].callback(pending[slot].value);
}

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void report()
{
    const char *path = getenv("PROBE_OUT");
    const char *start = getenv("PROBE_T0");
    FILE *out = path ? fopen(path, "w") : nullptr;
    if (!out)
        return;
    const double t0 = start ? atof(start) : 0;
    // The peak resident size of this program's own image. Not the wait status's: a child
    // started by posix_spawn shares its parent's memory until exec, and the kernel counts the
    // parent's peak as the child's.
    long peakKilobytes = -1;
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status))
            if (sscanf(line, "VmHWM: %ld kB", &peakKilobytes) == 1)
                break;
        fclose(status);
    }
    // ticks, periods timed, mean and worst period (s), frames, first and last frame (s after
    // the start), peak resident size (kB)
    fprintf(out, "%ld %ld %.9f %.9f %ld %.9f %.9f %ld\n", ticks, periods,
            periods ? periodSum / double(periods) : 0.0, worstPeriod, frames, firstFrame - t0,
            lastFrame - t0, peakKilobytes);
    fclose(out);
}

} // namespace

extern "C" void glutTimerFunc(unsigned int milliseconds, void (*callback)(int), int value)
{
    static auto toolkit = real<void (*)(unsigned int, void (*)(int), int)>("glutTimerFunc");
    const unsigned slot = nextSlot++ % 64;
    pending[slot] = {callback, value};
    toolkit(milliseconds, fired, int(slot));
}

extern "C" void glutSwapBuffers()
{
    static auto toolkit = real<void (*)()>("glutSwapBuffers");
    toolkit();
    ++frames;
    lastFrame = now();
    if (firstFrame < 0)
        firstFrame = lastFrame;
}
