// SPDX-License-Identifier: MIT
//
// Steps the program's world tick by tick through its own timer, as the toolkit would call it,
// and prints the ball's state after each tick as the bits of each float, so that builds for
// different platforms can be compared with nothing hidden by decimal rounding:
//
//   determinism TICKS > FILE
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

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    char *end = nullptr;
    errno = 0;
    const long ticks = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || errno == ERANGE || ticks < 1) {
        std::fprintf(stderr, "usage: determinism TICKS (a whole number, 1 or more)\n");
        return 2;
    }
#ifdef _WIN32
    // The same bytes as on the other platforms: no "\r" before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Lines are only written at the end of each tick; a big buffer keeps Wine's and Node's
    // per-write cost out of the run.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    std::puts(determinism::bulletLine(btGetVersion(), btIsDoublePrecision()).c_str());
    std::puts(determinism::header().c_str());
    initPhysics();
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
