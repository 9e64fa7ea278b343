// SPDX-License-Identifier: MIT
// Runs the program's own start-up on a private X server, ticks it through its own timer and
// writes the frame its draw() shows after each tick in a range, as binary PPM files, for
// scripts/capture. Tick 1 is the one main runs itself; the toolkit's timer never fires, so
// the frames depend only on the tick count, not on how fast the machine is.
//   frames DIRECTORY FIRST LAST [STEP]  writes DIRECTORY/tick-NNNN.ppm for ticks FIRST, FIRST +
//                                       STEP, ... up to LAST
#include "harness.h"
#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace
{

// A whole positive number, or 0 for anything else.
long positive(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value > 0 && value <= 999999 ? value : 0;
}

bool exists(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_size > 0;
}

} // namespace

int main(int argc, char **argv)
{
    const long first = argc >= 4 ? positive(argv[2]) : 0;
    const long last = argc >= 4 ? positive(argv[3]) : 0;
    const long step = argc == 5 ? positive(argv[4]) : 1;
    if (argc < 4 || argc > 5 || !first || !last || !step || last < first) {
        fprintf(stderr,
                "usage: %s DIRECTORY FIRST LAST [STEP]\n"
                "  writes DIRECTORY/tick-NNNN.ppm, the frame after each tick from FIRST to LAST\n"
                "  (whole numbers, 1 <= FIRST <= LAST; tick 1 is the program's first)\n",
                argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    struct stat s;
    if (stat(directory.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        fprintf(stderr, "%s: %s is not a directory\n", argv[0], argv[1]);
        return 1;
    }

    // main's first tick would otherwise hand the next one to the toolkit, which would then
    // tick whenever the wall clock says while the window comes up.
    toolkit::forwardTimers = false;
    int status = 0;
    const int ran = runProgram({}, [&] {
        // The first frame the toolkit draws is after the window's reshape, so the viewport and
        // the projection are the program's own.
        runEventsUntil([] { return toolkit::swaps > 0; });
        for (long tick = 1; tick <= last; ++tick) {
            if (tick > 1)
                tickDirectly(1);
            if (tick < first || (tick - first) % step != 0)
                continue;
            draw();
            char name[32];
            snprintf(name, sizeof name, "/tick-%04ld.ppm", tick);
            const std::string path = directory + name;
            savePpm(readWindow(), path);
            if (!exists(path)) {
                fprintf(stderr, "%s: could not write %s\n", argv[0], path.c_str());
                status = 1;
                return;
            }
        }
    });
    return ran != 0 ? ran : status;
}
