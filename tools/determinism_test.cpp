// SPDX-License-Identifier: MIT
// The determinism tool's values are the ones their columns name. The tool runs as the check
// runs it; beside it, this process runs the program itself on a private X server, ticks it and
// draws each frame, and sees the matrix draw() multiplies in for the ball (glMultMatrixf is
// wrapped). At every tick the drawn pose must be that matrix, to the bit, and the rest the
// body's own state; and the values must behave as what they name: the drawn pose is not the
// body's, positions move by the velocity, the ball falls from its start and turns only after
// it has touched something.
#include "determinism_format.h"
#include "harness.h"
#include "program.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

constexpr int ticks = 300; // the fall, the first contacts and a few bounces
using Row = std::array<float, determinism::columnCount>;

// Column numbers by name, so that each test says which value it means.
int column(const std::string &name)
{
    for (int i = 0; i < determinism::columnCount; ++i)
        if (name == determinism::columns[i].name)
            return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}
btVector3 vector(const Row &row, const std::string &name)
{
    const int x = column(name + ".x");
    return {row[x], row[x + 1], row[x + 2]};
}
// A rotation from its three columns, as the tool writes them.
btMatrix3x3 rotation(const Row &row, const std::string &name)
{
    const btVector3 c0 = vector(row, name + ".column0"), c1 = vector(row, name + ".column1"),
                    c2 = vector(row, name + ".column2");
    return btMatrix3x3(c0.x(), c1.x(), c2.x(), c0.y(), c1.y(), c2.y(), c0.z(), c1.z(), c2.z());
}

std::uint32_t bitsOf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
bool same(const btVector3 &a, const btVector3 &b)
{
    for (int i = 0; i < 3; ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return false;
    return true;
}
bool same(const btMatrix3x3 &a, const btMatrix3x3 &b)
{
    for (int i = 0; i < 3; ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// The tool's output for the run, tick 1 first.
const std::vector<Row> &toolOutput()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> rows;
        FILE *pipe = popen(("'" DETERMINISM_PATH "' " + std::to_string(ticks)).c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (!pipe)
            return rows;
        std::string output;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::istringstream in(output);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, determinism::bulletLine(btGetVersion(), btIsDoublePrecision()));
        std::getline(in, line);
        EXPECT_EQ(line, determinism::header());
        for (long tick = 1; std::getline(in, line); ++tick) {
            std::istringstream fields(line);
            long number = 0;
            fields >> number;
            EXPECT_EQ(number, tick);
            Row row;
            for (float &value : row) {
                std::string hex;
                fields >> hex;
                EXPECT_EQ(hex.size(), 8u) << line;
                const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
                std::memcpy(&value, &bits, sizeof value);
            }
            EXPECT_TRUE(fields.eof()) << line;
            rows.push_back(row);
        }
        EXPECT_EQ(rows.size(), std::size_t(ticks));
        return rows;
    }();
    return rows;
}

// The matrices draw() multiplies in, in order, since the last clear.
std::vector<std::array<float, 16>> multiplied;

} // namespace

extern "C" {
void __real_glMultMatrixf(const GLfloat *matrix);
void __wrap_glMultMatrixf(const GLfloat *matrix)
{
    std::array<float, 16> copy;
    std::copy(matrix, matrix + 16, copy.begin());
    multiplied.push_back(copy);
    __real_glMultMatrixf(matrix);
}
}

namespace
{

// At every tick: the drawn pose is what draw() multiplies in for the ball (the first body it
// draws), the position and rotation its body's transform, the velocities its body's.
// The pins file names a Bullet as the tool's first line does (the tool's own line is checked
// as its output is read): the version in Bullet's own form, the precision btScalar has.
TEST(DeterminismTool, NamesItsBulletAsThePinsDo)
{
    struct Case {
        int version; // as btGetVersion() gives it
        bool doublePrecision;
        const char *line;
    };
    for (const Case &c :
         {Case{324, false, "# bullet 3.24 single"}, Case{287, false, "# bullet 2.87 single"},
          Case{305, true, "# bullet 3.05 double"}, Case{400, false, "# bullet 4.00 single"}})
        EXPECT_EQ(determinism::bulletLine(c.version, c.doublePrecision), c.line);
    ASSERT_FALSE(toolOutput().empty());
}

TEST(DeterminismTool, EachValueIsTheOneItNames)
{
    ASSERT_EQ(toolOutput().size(), std::size_t(ticks));
    runProgram({}, [] {
        for (int tick = 1; tick <= ticks; ++tick) {
            if (tick > 1)
                tickDirectly(1);
            multiplied.clear();
            draw();
            ASSERT_EQ(multiplied.size(), 4u) << "one pose for each body";
            const std::array<float, 16> &m = multiplied[0];
            const btTransform drawn(
                btMatrix3x3(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]),
                btVector3(m[12], m[13], m[14]));
            const Row &row = toolOutput()[tick - 1];
            const btTransform &body = sphereRigidBody->getWorldTransform();
            SCOPED_TRACE("tick " + std::to_string(tick));
            ASSERT_TRUE(same(vector(row, "drawn_origin"), drawn.getOrigin()));
            ASSERT_TRUE(same(rotation(row, "drawn_rotation"), drawn.getBasis()));
            ASSERT_TRUE(same(vector(row, "position"), body.getOrigin()));
            ASSERT_TRUE(same(rotation(row, "rotation"), body.getBasis()));
            ASSERT_TRUE(same(vector(row, "linear_velocity"), sphereRigidBody->getLinearVelocity()));
            ASSERT_TRUE(
                same(vector(row, "angular_velocity"), sphereRigidBody->getAngularVelocity()));
        }
    });
}

// The drawn pose is interpolated to the end of the tick: it is not the body's own, in place and
// in turn, and it lies between the last two substeps' positions, short of the last one by the
// velocity over what the tick's end is short of the next substep (Bullet draws a substep
// behind, so that it interpolates rather than extrapolates).
TEST(DeterminismTool, TheDrawnPoseIsInterpolated)
{
    const std::vector<Row> &rows = toolOutput();
    ASSERT_EQ(rows.size(), std::size_t(ticks));
    int originsApart = 0, rotationsApart = 0;
    long substeps = 0;
    for (int tick = 1; tick <= ticks; ++tick) {
        const Row &row = rows[tick - 1];
        if (tick > 1 && !same(vector(row, "position"), vector(rows[tick - 2], "position")))
            ++substeps;
        originsApart += !same(vector(row, "drawn_origin"), vector(row, "position"));
        rotationsApart += !same(rotation(row, "drawn_rotation"), rotation(row, "rotation"));
        // Up to a substep left over (a whole one where, in Bullet's single-precision clock, a
        // substep comes due a hair after the tick); the tick's end is tick x 16 ms.
        const double left = tick * 0.016 - substeps / 60.0;
        ASSERT_TRUE(left > -1e-6 && left < 1 / 60.0 + 1e-6) << "tick " << tick;
        const btVector3 expected =
            vector(row, "position") - vector(row, "linear_velocity") * btScalar(1 / 60.0 - left);
        EXPECT_LT((vector(row, "drawn_origin") - expected).length(), 1e-4) << "tick " << tick;
    }
    EXPECT_GT(originsApart, ticks / 2);
    EXPECT_GT(rotationsApart, 0);
}

// Positions are where the ball is: its start, then falling as its velocity says; velocities are
// its motion: in free fall gravity's alone, no turning until it meets the board.
TEST(DeterminismTool, PositionsAndVelocitiesBehaveAsTheyShould)
{
    const std::vector<Row> &rows = toolOutput();
    ASSERT_EQ(rows.size(), std::size_t(ticks));
    EXPECT_TRUE(same(vector(rows[0], "position"), btVector3(spherePosX, spherePosY, spherePosZ)));
    EXPECT_TRUE(same(vector(rows[0], "linear_velocity"), btVector3(0, 0, 0)));
    const btMatrix3x3 start = rotation(rows[0], "rotation");
    EXPECT_TRUE(same(start, btMatrix3x3(1, 0, 0, 0, -1, 0, 0, 0, -1))) << "a half-turn about x";
    int turning = 0;
    for (int tick = 2; tick <= ticks; ++tick) {
        const Row &row = rows[tick - 1], &before = rows[tick - 2];
        SCOPED_TRACE("tick " + std::to_string(tick));
        const btVector3 step = vector(row, "position") - vector(before, "position");
        if (tick < 50) { // falling freely, a substep at every tick but about one in 25
            const btVector3 velocity = vector(row, "linear_velocity");
            EXPECT_EQ(velocity.x(), 0);
            EXPECT_LT(velocity.y(), 0);
            EXPECT_EQ(velocity.z(), 0);
            if (step.length() > 0) { // the position moved by the new velocity over one substep
                EXPECT_LT((step - velocity / 60).length(), 1e-5);
            }
            EXPECT_TRUE(same(vector(row, "angular_velocity"), btVector3(0, 0, 0)));
            EXPECT_TRUE(same(rotation(row, "rotation"), start));
        }
        turning += vector(row, "angular_velocity").length() > 0.1f;
        // The rotation turns by the angular velocity over the substep, in the layout written.
        if (step.length() > 0 && vector(row, "angular_velocity").length() > 0.1f) {
            btTransform predicted;
            btTransformUtil::integrateTransform(
                btTransform(rotation(before, "rotation"), vector(before, "position")),
                btVector3(0, 0, 0), vector(row, "angular_velocity"), btScalar(1 / 60.0), predicted);
            const btMatrix3x3 error = predicted.getBasis() - rotation(row, "rotation");
            for (int i = 0; i < 3; ++i)
                EXPECT_LT(error[i].length(), 1e-4);
        }
    }
    EXPECT_GT(turning, 0) << "the ball turns after its first contact";
}

} // namespace
