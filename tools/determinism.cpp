// SPDX-License-Identifier: MIT
//
// Steps the program's world tick by tick through its own timer, as the toolkit would call it,
// and prints the ball's state after each tick as the bits of each float, so that builds for
// different platforms can be compared with nothing hidden by decimal rounding:
//
//   determinism [--set NAME=VALUE]... TICKS > FILE
//
// Each --set runs the scene with one of its numbers changed, as the page's "What if?" panel
// does, by the same names, refused in the same words (what_if.h): determinism --set gravity=-4.9
// 300 is the page's run with gravity -4.9, to the bit.
//
// main.cpp is compiled in with its main renamed and is started as its main starts it
// (initPhysics, then the first tick called directly); each later tick is the callback, with the
// value and delay, that the previous tick armed. The program's glutTimerFunc and
// glutPostRedisplay are linked (with --wrap) to the two functions below, so no window or
// toolkit is needed: nothing is drawn and no toolkit call is made.
//
// The first line names the Bullet compiled in. The columns (determinism_format.h), after the tick:
// the ball's position and rotation (its body's transform, where the last substep left it); the pose
// draw() multiplies in for it (its motion state's transform, interpolated to the end of the tick);
// its linear and angular velocity. compare_determinism compares the outputs of several builds.

#include "determinism_format.h"
#include "program.h"
#include "what_if.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

void (*armedCallback)(int) = nullptr;
unsigned armedDelay = 0;
int armedValue = 0;
int armedTimers = 0; // since the last tick

char *put(char *out, btScalar value)
{
    static_assert(sizeof(value) == sizeof(std::uint32_t), "single-precision Bullet");
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return out + std::sprintf(out, " %08" PRIx32, bits);
}

char *put(char *out, const btVector3 &v)
{
    for (int i = 0; i < 3; ++i)
        out = put(out, v[i]);
    return out;
}

void printBall(long tick)
{
    // Both as OpenGL matrices, as draw() takes the drawn one: the rotation in 0-2, 4-6 and
    // 8-10 (its columns), the origin in 12-14.
    btScalar body[16], drawn[16];
    sphereRigidBody->getWorldTransform().getOpenGLMatrix(body);
    btTransform pose;
    sphereRigidBody->getMotionState()->getWorldTransform(pose);
    pose.getOpenGLMatrix(drawn);

    // The tick (a long: at most 20 characters), 30 floats of 9 characters each, the NUL.
    static_assert(determinism::columnCount == 30, "the columns written below");
    char line[24 + 30 * 9];
    char *out = line + std::sprintf(line, "%ld", tick);
    for (int i : {12, 13, 14, 0, 1, 2, 4, 5, 6, 8, 9, 10})
        out = put(out, body[i]);
    for (int i : {12, 13, 14, 0, 1, 2, 4, 5, 6, 8, 9, 10})
        out = put(out, drawn[i]);
    out = put(out, sphereRigidBody->getLinearVelocity());
    out = put(out, sphereRigidBody->getAngularVelocity());
    std::puts(line);
}

} // namespace

extern "C" {
void __wrap_glutTimerFunc(unsigned int milliseconds, void (*callback)(int), int value)
{
    armedCallback = callback;
    armedDelay = milliseconds;
    armedValue = value;
    ++armedTimers;
}

void __wrap_glutPostRedisplay() {}
}

int main(int argc, char **argv)
{
    const auto usage = [] {
        std::fprintf(stderr, "usage: determinism [--set NAME=VALUE]... TICKS (a whole number, 1 or "
                             "more)\n");
        return 2;
    };
    // The names and values asked for, checked one by one before anything is built.
    std::vector<std::pair<int, double>> changes;
    int at = 1;
    for (; at + 1 < argc && std::strcmp(argv[at], "--set") == 0; at += 2) {
        const std::string set = argv[at + 1];
        const std::size_t equals = set.find('=');
        if (equals == std::string::npos)
            return usage();
        const std::string name = set.substr(0, equals);
        const int input = whatif::find(name.c_str());
        double value = 0;
        whatif::Problem problem =
            input < 0 ? whatif::unknownName : whatif::parse(set.c_str() + equals + 1, value);
        if (!problem)
            problem = whatif::check(input, value);
        if (problem) {
            std::fprintf(stderr, "determinism: --set %s: %s %s", set.c_str(), name.c_str(),
                         whatif::words(problem));
            if (problem == whatif::outOfRange)
                std::fprintf(stderr, " (%g to %g)", whatif::inputs[input].min,
                             whatif::inputs[input].max);
            std::fputc('\n', stderr);
            return 2;
        }
        changes.emplace_back(input, value);
    }
    char *end = nullptr;
    errno = 0;
    const long ticks = argc == at + 1 ? std::strtol(argv[at], &end, 10) : 0;
    if (argc != at + 1 || *end != '\0' || errno == ERANGE || ticks < 1)
        return usage();
#ifdef _WIN32
    // The same bytes as on the other platforms: no "\r" before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Lines are only written at the end of each tick; a big buffer keeps Wine's and Node's
    // per-write cost out of the run.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    if (changes.empty()) {
        initPhysics();
    } else {
        // The program's own numbers are read from a world built as main.cpp builds it, which
        // is then torn down, as the page's replay tears down the first; the changed world is
        // built after it.
        initPhysics();
        const whatif::Numbers program = whatif::programNumbers();
        cleanUp();
        whatif::Numbers numbers = program;
        for (const auto &[input, value] : changes)
            numbers.value[input] = value;
        if (const whatif::Problem problem = whatif::check(numbers)) {
            std::fprintf(stderr, "determinism: the numbers set: the scene %s\n",
                         whatif::words(problem));
            return 2;
        }
        whatif::writeVariables(numbers);
        initPhysics();
        whatif::setChanged(numbers, program);
    }
    std::puts(determinism::bulletLine(btGetVersion(), btIsDoublePrecision()).c_str());
    std::puts(determinism::header().c_str());
    timer(0);
    printBall(1);
    for (long tick = 2; tick <= ticks; ++tick) {
        if (armedTimers != 1 || armedDelay != 16) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "determinism: tick %ld armed %d timers (the last for %u ms), not one of "
                         "16 ms\n",
                         tick - 1, armedTimers, armedDelay);
            return 1;
        }
        armedTimers = 0;
        armedCallback(armedValue);
        printBall(tick);
    }
    cleanUp();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
