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

// What the tool wrote (to standard error too, with errors) and its exit status, run with
// these arguments before the ticks.
struct Ran {
    std::string output;
    int status;
};
Ran runTool(const std::string &arguments, bool errors = false)
{
    const std::string command = "'" DETERMINISM_PATH "' " + arguments + (errors ? " 2>&1" : "");
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return {"", -1};
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The tool's output for the run, tick 1 first; with --set arguments, for that run.
std::vector<Row> rowsOf(const std::string &sets = "")
{
    std::vector<Row> rows;
    const Ran ran = runTool(sets + " " + std::to_string(ticks));
    EXPECT_EQ(ran.status, 0) << sets;
    {
        const std::string &output = ran.output;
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
    }
    return rows;
}
const std::vector<Row> &toolOutput()
{
    static const std::vector<Row> rows = rowsOf();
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

// --set: the page's "What if?" numbers (what_if.h). Each value the page refuses, the tool
// refuses in the same words, before it prints a tick.
TEST(DeterminismToolSet, RefusesWhatThePageRefuses)
{
    struct Case {
        const char *sets;
        const char *says;
    };
    for (const Case &c : {
             Case{"--set gravity=abc", "--set gravity=abc: gravity is not a number"},
             Case{"--set gravity=nan", "gravity is not a number"},
             Case{"--set gravity=-inf", "gravity is not a number"},
             Case{"--set gravity=-1e999", "gravity is not a number"},
             Case{"--set gravity=0x10", "gravity is not a number"},
             Case{"--set gravity=", "gravity is not a number"},
             Case{"--set 'gravity=-4.9 '", "gravity is not a number"},
             Case{"--set gravity=5", "gravity is outside the range this accepts (-30 to 0)"},
             Case{"--set ballRadius=0", "ballRadius must be more than 0"},
             Case{"--set ballMass=-1", "ballMass must be more than 0"},
             Case{"--set secondBoardTilt=90", "secondBoardTilt is outside the range"},
             Case{"--set nope=1", "nope is not one of the numbers a run can change"},
             Case{"--set gravity", "usage: determinism [--set NAME=VALUE]... TICKS"},
             Case{"--set ballY=0.4", "the scene puts the ball in or below the floor"},
             Case{"--set ballX=2 --set ballY=2", "the scene puts the ball inside the first board"},
             Case{"--set ballX=-2 --set ballY=2.2 --set ballRadius=0.3",
                  "the scene puts the ball inside the second board"},
         }) {
        const Ran ran = runTool(std::string(c.sets) + " 10", true);
        EXPECT_EQ(ran.status, 2) << c.sets;
        EXPECT_NE(ran.output.find(c.says), std::string::npos) << c.sets << ": " << ran.output;
        EXPECT_EQ(ran.output.find("\n1 "), std::string::npos) << c.sets << ": no tick printed";
    }
}

// The program's own numbers given with --set are the program's run, to the bit (its tilts, 45
// degrees and a little, are a quaternion's, which no decimal gives exactly); each number set
// moves what it names.
TEST(DeterminismToolSet, EachNumberIsTheOneItNames)
{
    const std::vector<Row> &program = toolOutput();
    ASSERT_EQ(program.size(), std::size_t(ticks));
    const std::vector<Row> given = rowsOf(
        "--set gravity=-9.8 --set ballX=-2 --set ballY=7 --set ballRadius=0.5 --set ballMass=1 "
        "--set firstBoardY=2 --set firstBoardX=2 --set secondBoardY=2 --set secondBoardX=-2 "
        "--set ballRestitution=1 --set ballFriction=0.2 --set floorRestitution=0.7 "
        "--set floorFriction=0.2 --set firstBoardRestitution=0.7 --set firstBoardFriction=0.2 "
        "--set secondBoardRestitution=0.9 --set secondBoardFriction=0.5");
    ASSERT_EQ(given.size(), program.size());
    for (int tick = 1; tick <= ticks; ++tick)
        ASSERT_EQ(std::memcmp(given[tick - 1].data(), program[tick - 1].data(), sizeof(Row)), 0)
            << "tick " << tick;

    // The start, and the fall under half the program's gravity: after 30 ticks the velocity is
    // half the program's, and no contact has happened yet in either.
    const std::vector<Row> start = rowsOf("--set ballX=-1.5 --set ballY=9");
    EXPECT_TRUE(same(vector(start[0], "position"), btVector3(-1.5f, 9, 0)));
    const std::vector<Row> slower = rowsOf("--set gravity=-4.9");
    const float ratio =
        vector(slower[29], "linear_velocity").y() / vector(program[29], "linear_velocity").y();
    EXPECT_NEAR(ratio, 0.5, 1e-5);

    // The second board raised by 1 meets the ball a unit higher up: its first contact, the first
    // tick it turns or its path leaves the straight fall, comes sooner.
    const auto firstContact = [](const std::vector<Row> &rows) {
        for (int tick = 1; tick <= ticks; ++tick)
            if (vector(rows[tick - 1], "linear_velocity").x() != 0)
                return tick;
        return 0;
    };
    const int programs = firstContact(program);
    EXPECT_GT(programs, 50);
    EXPECT_LT(firstContact(rowsOf("--set secondBoardY=3")), programs);
    // Flattened, the board the ball lands on sends it off at another angle.
    const std::vector<Row> flat = rowsOf("--set secondBoardTilt=20");
    EXPECT_NE(firstContact(flat), 0);
    EXPECT_FALSE(same(vector(flat[programs + 20], "linear_velocity"),
                      vector(program[programs + 20], "linear_velocity")));
    // A ball that does not bounce off the second board slides down along it: where the
    // program's, bouncing with 0.9 of its speed, flies off sideways, it goes on falling.
    const std::vector<Row> dead = rowsOf("--set secondBoardRestitution=0 --set ballRestitution=0");
    EXPECT_LT(vector(dead[programs + 2], "linear_velocity").y(),
              vector(program[programs + 2], "linear_velocity").y() - 2);
}

} // namespace
