// SPDX-License-Identifier: MIT
// The scene's numbers a run may be given instead of the program's own ("what if?"): the page's
// panel (web/teach/whatif.js, through the glue's teach_whatif_* in web/teach/state.cpp) and the
// determinism tool's --set NAME=VALUE take the same names, refuse the same values in the same
// words, and put them into the program the same way, so that a changed run's bits on the page
// are the tool's for the same numbers.
//
// main.cpp is not changed for them. The ball's start, size and mass and the boards' places are
// its file-scope variables, which initPhysics reads: they are written before it. The gravity,
// the bodies' restitutions and frictions and the boards' tilts are literals in initPhysics:
// they are set on the world and its bodies right after it, and only when they differ from the
// program's, so that a run with no number changed is the program's own, call for call.
#pragma once

#include "program.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace whatif
{

enum Problem {
    fine = 0,
    notANumber,
    notPositive,
    outOfRange,
    inFirstBoard,
    inSecondBoard,
    belowFloor,
    unknownName,
    problemCount
};

// What the page shows beside the input and the tool prints, for each problem.
inline const char *words(Problem problem)
{
    switch (problem) {
    case fine:
        return "";
    case notANumber:
        return "is not a number: write it in digits, such as -4.9 or 0.25";
    case notPositive:
        return "must be more than 0";
    case outOfRange:
        return "is outside the range this accepts";
    case inFirstBoard:
        return "puts the ball inside the first board at its start";
    case inSecondBoard:
        return "puts the ball inside the second board at its start";
    case belowFloor:
        return "puts the ball in or below the floor at its start";
    case unknownName:
        return "is not one of the numbers a run can change";
    case problemCount:
        break;
    }
    return "";
}

// Which body a coefficient is set on, or which board a tilt turns.
enum Body { noBody, ballBody, floorBody, firstBoardBody, secondBoardBody };
enum Kind { variable, gravity, restitution, friction, tilt };

struct Input {
    const char *name;
    const char *unit;
    double min, max;
    Kind kind;
    btScalar *written; // a variable initPhysics reads, for the kind variable
    Body body;
    bool positive; // 0 and below are refused in words of their own
};

// The tilt is the angle a board's top face rises at, in degrees: towards +x for the first
// board, towards -x for the second, 45 and a little for both in main.cpp.
const Input inputs[] = {
    {"gravity", "units/s²", -30, 0, gravity, nullptr, noBody, false},
    {"ballX", "units", -4.5, 4.5, variable, &spherePosX, noBody, false},
    {"ballY", "units", 0, 15, variable, &spherePosY, noBody, false},
    {"ballRadius", "units", 0.05, 2, variable, &sphereRadius, noBody, true},
    {"ballMass", "mass units", 0.01, 100, variable, &sphereMass, noBody, true},
    {"firstBoardY", "units", 1, 8, variable, &firstPlatformPosY, noBody, false},
    {"firstBoardX", "units", -4, 4, variable, &firstPlatformPosX, noBody, false},
    {"firstBoardTilt", "degrees", -80, 80, tilt, nullptr, firstBoardBody, false},
    {"secondBoardY", "units", 1, 8, variable, &secondPlatformPosY, noBody, false},
    {"secondBoardX", "units", -4, 4, variable, &secondPlatformPosX, noBody, false},
    {"secondBoardTilt", "degrees", -80, 80, tilt, nullptr, secondBoardBody, false},
    {"ballRestitution", "", 0, 1, restitution, nullptr, ballBody, false},
    {"ballFriction", "", 0, 2, friction, nullptr, ballBody, false},
    {"floorRestitution", "", 0, 1, restitution, nullptr, floorBody, false},
    {"floorFriction", "", 0, 2, friction, nullptr, floorBody, false},
    {"firstBoardRestitution", "", 0, 1, restitution, nullptr, firstBoardBody, false},
    {"firstBoardFriction", "", 0, 2, friction, nullptr, firstBoardBody, false},
    {"secondBoardRestitution", "", 0, 1, restitution, nullptr, secondBoardBody, false},
    {"secondBoardFriction", "", 0, 2, friction, nullptr, secondBoardBody, false},
};
constexpr int count = sizeof inputs / sizeof inputs[0];

// Every input's number, in the order of inputs.
struct Numbers {
    double value[count];
};

inline int find(const char *name)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(inputs[i].name, name) == 0)
            return i;
    return -1;
}

inline btRigidBody *bodyOf(Body body)
{
    switch (body) {
    case ballBody:
        return sphereRigidBody;
    case floorBody:
        return floorRigidBody;
    case firstBoardBody:
        return firstPlatformRigidBody;
    case secondBoardBody:
        return secondPlatformRigidBody;
    case noBody:
        break;
    }
    return nullptr;
}

inline btDefaultMotionState *motionStateOf(Body body)
{
    return body == firstBoardBody ? firstPlatformMotionState : secondPlatformMotionState;
}

// The first board's long axis turns anticlockwise (seen from +z) by its tilt, the second's
// clockwise, as main.cpp's V has them.
inline double tiltSign(Body body)
{
    return body == firstBoardBody ? 1 : -1;
}

// Degrees in a radian.
constexpr double degrees = 180 / 3.14159265358979323846;

// A number as text, as both take it: digits with an optional sign, point and exponent, nothing
// around them (no hexadecimal, no "inf", no blanks), so that the page and the tool read the
// same text as the same number. The page's JavaScript holds this pattern too.
inline Problem parse(const char *text, double &number)
{
    const char *at = text;
    if (*at == '+' || *at == '-')
        ++at;
    int digits = 0;
    while (*at >= '0' && *at <= '9')
        ++at, ++digits;
    if (*at == '.')
        for (++at; *at >= '0' && *at <= '9'; ++at)
            ++digits;
    if (!digits)
        return notANumber;
    if (*at == 'e' || *at == 'E') {
        ++at;
        if (*at == '+' || *at == '-')
            ++at;
        if (*at < '0' || *at > '9')
            return notANumber;
        while (*at >= '0' && *at <= '9')
            ++at;
    }
    if (*at)
        return notANumber;
    number = std::strtod(text, nullptr);
    return std::isfinite(number) ? fine : notANumber;
}

// A value on its own: a number, more than 0 where it must be, in its range.
inline Problem check(int input, double value)
{
    if (input < 0 || input >= count)
        return unknownName;
    if (!std::isfinite(value))
        return notANumber;
    const Input &in = inputs[input];
    if (in.positive && !(value > 0))
        return notPositive;
    if (!(value >= in.min && value <= in.max))
        return outOfRange;
    return fine;
}

// Whether a ball of radius r at (x, y) reaches into a board whose centre is at (cx, cy), its
// long axis at angle (radians) to x: its centre's distance from the nearest point of the box,
// in the board's own frame. Both lie in the plane z = 0, where the box is deepest.
inline bool reaches(double x, double y, double r, double cx, double cy, double angle, double width,
                    double height)
{
    const double dx = x - cx, dy = y - cy;
    const double u = dx * std::cos(angle) + dy * std::sin(angle);
    const double v = -dx * std::sin(angle) + dy * std::cos(angle);
    const double nearU = std::fmax(-width / 2, std::fmin(width / 2, u));
    const double nearV = std::fmax(-height / 2, std::fmin(height / 2, v));
    return (u - nearU) * (u - nearU) + (v - nearV) * (v - nearV) < r * r;
}

// The numbers as a whole, each checked first: the ball must start clear of both boards and
// above the floor's top face.
inline Problem check(const Numbers &numbers, int *culprit = nullptr)
{
    for (int i = 0; i < count; ++i)
        if (const Problem problem = check(i, numbers.value[i])) {
            if (culprit)
                *culprit = i;
            return problem;
        }
    const auto number = [&](const char *name) { return numbers.value[find(name)]; };
    const double x = number("ballX"), y = number("ballY"), r = number("ballRadius");
    if (y - r < floorPosY + floorHeight / 2)
        return belowFloor;
    if (reaches(x, y, r, number("firstBoardX"), number("firstBoardY"),
                number("firstBoardTilt") / degrees, firstPlatformWidth, firstPlatformHeight))
        return inFirstBoard;
    if (reaches(x, y, r, number("secondBoardX"), number("secondBoardY"),
                -number("secondBoardTilt") / degrees, secondPlatformWidth, secondPlatformHeight))
        return inSecondBoard;
    return fine;
}

// The program's own numbers: its variables, read before anything is written to them, and the
// rest from the world initPhysics has just built from them.
inline Numbers programNumbers()
{
    Numbers numbers{};
    for (int i = 0; i < count; ++i) {
        const Input &in = inputs[i];
        double &value = numbers.value[i];
        switch (in.kind) {
        case variable:
            value = *in.written;
            break;
        case gravity:
            value = world->getGravity().y();
            break;
        case restitution:
            value = bodyOf(in.body)->getRestitution();
            break;
        case friction:
            value = bodyOf(in.body)->getFriction();
            break;
        case tilt: {
            // Where the board's rotation sends its long axis.
            const btMatrix3x3 &turn = bodyOf(in.body)->getWorldTransform().getBasis();
            value = tiltSign(in.body) * std::atan2(turn[1][0], turn[0][0]) * degrees;
            break;
        }
        }
    }
    return numbers;
}

// Before initPhysics: its variables, each the number asked for (the program's own, unless
// changed).
inline void writeVariables(const Numbers &numbers)
{
    for (int i = 0; i < count; ++i)
        if (inputs[i].kind == variable)
            *inputs[i].written = btScalar(numbers.value[i]);
}

// After initPhysics: what differs from the program's numbers set on its world and bodies.
inline void setChanged(const Numbers &numbers, const Numbers &program)
{
    for (int i = 0; i < count; ++i) {
        const Input &in = inputs[i];
        const btScalar value = btScalar(numbers.value[i]);
        if (in.kind == variable || value == btScalar(program.value[i]))
            continue;
        btRigidBody *body = bodyOf(in.body);
        switch (in.kind) {
        case gravity:
            // The world passes it on to the ball, already in it.
            world->setGravity(btVector3(0, value, 0));
            break;
        case restitution:
            body->setRestitution(value);
            break;
        case friction:
            body->setFriction(value);
            break;
        case tilt: {
            // As main.cpp turns the boards: a half-turn about an axis in the xy plane at half
            // the angle the long axis is to make with x.
            const double half = tiltSign(in.body) * numbers.value[i] / degrees / 2;
            btTransform pose = body->getWorldTransform();
            pose.setRotation(
                btQuaternion(btScalar(std::cos(half)), btScalar(std::sin(half)), 0, 0));
            body->setCenterOfMassTransform(pose);
            // A static body's motion state, which draw() reads, is never updated by Bullet.
            motionStateOf(in.body)->setWorldTransform(pose);
            world->updateSingleAabb(body);
            break;
        }
        case variable:
            break;
        }
    }
}

} // namespace whatif
