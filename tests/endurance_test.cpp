// SPDX-License-Identifier: MIT
// Long runs and rough handling: an hour of simulated time, and a storm of window resizes.
#include "harness.h"
#include "program.h"
#include "scene_boxes.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

const int ticksPerHour = 225000; // 3,600 s of 0.016 s ticks
const int ticksPerSecond = 62;   // 0.992 s

bool finite(const btVector3 &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

struct Sample {
    btVector3 position, velocity;
};

// Ticks through the real timer for an hour of simulated time, one sample of the ball per tick,
// checking every pose on the way.
std::vector<Sample> runAnHour()
{
    std::vector<Sample> samples;
    samples.reserve(ticksPerHour);
    std::vector<btTransform> start;
    for (const SceneBox &box : sceneBoxes)
        start.push_back(poseOf(box.body));

    for (int tick = 0; tick < ticksPerHour; ++tick) {
        tickDirectly(1);
        const btTransform pose = poseOf(sphereRigidBody);
        samples.push_back({pose.getOrigin(), sphereRigidBody->getLinearVelocity()});
        if (!finite(pose.getOrigin()) || !finite(pose.getBasis().getRow(0)) ||
            !finite(sphereRigidBody->getLinearVelocity())) {
            ADD_FAILURE() << "non-finite ball state at tick " << tick;
            break;
        }
    }
    toolkit::timerRequests.clear();

    for (size_t i = 0; i < start.size(); ++i)
        EXPECT_TRUE(samePose(poseOf(sceneBoxes[i].body), start[i]))
            << sceneBoxes[i].name << " moved";
    for (const btRigidBody *body :
         {sphereRigidBody, floorRigidBody, firstPlatformRigidBody, secondPlatformRigidBody})
        EXPECT_EQ(body->getActivationState(), DISABLE_DEACTIVATION);
    // Still simulated: in the world, with its broadphase entry, and awake.
    EXPECT_EQ(world->getNumCollisionObjects(), 4);
    EXPECT_NE(sphereRigidBody->getBroadphaseHandle(), nullptr);
    EXPECT_TRUE(sphereRigidBody->isActive());
    return samples;
}

// From tick `from` on, the ball only goes down, and each second it falls about 9.8 units per
// second faster.
void expectFreeFall(const std::vector<Sample> &samples, size_t from)
{
    ASSERT_LT(from + ticksPerSecond, samples.size());
    int rising = 0;
    for (size_t i = from + 1; i < samples.size(); ++i)
        rising += samples[i].position.y() > samples[i - 1].position.y();
    EXPECT_EQ(rising, 0) << "ticks on which the falling ball rose";

    // A window of 62 ticks holds 59 or 60 substeps of 9.8 / 60 each, and at thousands of
    // units per second single precision rounds each addition: allow a quarter unit.
    double worst = 0;
    for (size_t i = from + ticksPerSecond; i < samples.size(); i += ticksPerSecond) {
        const double gained =
            samples[i - ticksPerSecond].velocity.y() - samples[i].velocity.y(); // downward
        worst = std::max(worst, std::abs(gained - 9.8 * ticksPerSecond * 0.016));
    }
    EXPECT_LT(worst, 0.25) << "largest departure from 9.8 per second per second";
    const double seconds = double(samples.size() - 1 - from) * 0.016;
    const double mean = (samples[from].velocity.y() - samples.back().velocity.y()) / seconds;
    // Rounding to the float grid near 30,000 units per second biases the sum by a few tenths
    // of a percent.
    EXPECT_NEAR(mean, 9.8, 0.05) << "mean gain in downward speed per second";
    const double fallen = samples[from].position.y() - samples.back().position.y();
    const double freely = -samples[from].velocity.y() * seconds + 4.9 * seconds * seconds;
    EXPECT_NEAR(fallen / freely, 1, 0.01) << "how far it fell, beside a free fall's distance";
}

TEST(LongRun, AnHourSettlesCreepsRollsOffTheEdgeAndFallsForever)
{
    runProgram({}, [] {
        const std::vector<Sample> samples = runAnHour();
        ASSERT_EQ(samples.size(), size_t(ticksPerHour));

        // It comes to rest on the floor (centre one radius above the floor's top face)...
        size_t settled = 0;
        while (settled < samples.size() &&
               !(std::abs(samples[settled].position.y() - restingHeight()) < 0.01f &&
                 samples[settled].velocity.length() < 0.1f))
            ++settled;
        ASSERT_LT(settled, samples.size()) << "the ball never came to rest on the floor";

        // ...but never sleeps: it rolls on, slowly, with nothing to stop it, lying on the floor
        // wherever the floor is under it, until it drops below the top face over an edge.
        size_t dropped = settled;
        int offTheFloor = 0;
        for (;
             dropped < samples.size() && samples[dropped].position.y() > floorTop() - sphereRadius;
             ++dropped) {
            const btVector3 &p = samples[dropped].position;
            if (insideTheFloor(p) > sphereRadius)
                offTheFloor += std::abs(p.y() - restingHeight()) > 0.02f;
        }
        EXPECT_EQ(offTheFloor, 0) << "ticks on which the ball, over the floor, was not lying on it";
        EXPECT_NE(samples.back().position, samples[settled].position) << "it never stops";
        RecordProperty("settled_s", std::to_string(settled * 0.016));

        // How slowly it rolls comes from how the solver's jitter left it once settled: here it
        // reaches the edge after about 36 minutes, but another build's rounding may roll it
        // slower and keep it on the floor all hour. Whenever it goes, it goes over an edge and
        // falls from then on.
        if (dropped == samples.size())
            return;
        RecordProperty("left_floor_s", std::to_string(dropped * 0.016));
        const btVector3 edge = samples[dropped].position;
        EXPECT_LT(insideTheFloor(edge), 0.2f * sphereRadius) << "over an edge";
        if (dropped + 2 * ticksPerSecond < samples.size())
            expectFreeFall(samples, dropped + ticksPerSecond);
    });
}

TEST(LongRun, ABallStartedBeyondTheFloorFallsTheWholeHour)
{
    spherePosX = floorPosX + floorWidth / 2 + 3; // 3 beyond the floor's edge
    runProgram({}, [] {
        const std::vector<Sample> samples = runAnHour();
        ASSERT_EQ(samples.size(), size_t(ticksPerHour));
        expectFreeFall(samples, 0);
        EXPECT_EQ(samples.back().position.x(), spherePosX) << "straight down";
    });
}

TEST(Resize, AStormOfResizesLeavesTheProgramAnimatingWithTheLastSize)
{
    runProgram({}, [] {
        std::vector<std::pair<int, int>> sizes{{1, 1}, {1, 900}, {900, 1}, {3000, 2},   {2, 3000},
                                               {1, 1}, {640, 1}, {1, 640}, {1280, 1024}};
        unsigned seed = 12345; // a fixed mix of ordinary sizes in between
        while (sizes.size() < 120) {
            seed = seed * 1103515245 + 12345;
            const int width = 1 + int((seed >> 8) % 1400);
            seed = seed * 1103515245 + 12345;
            sizes.push_back({width, 1 + int((seed >> 8) % 1000)});
        }
        sizes.push_back({700, 300});

        const int ticksBefore = toolkit::firedTimers;
        int survived = 0;
        for (const auto &[width, height] : sizes) {
            glutReshapeWindow(width, height);
            runEventsUntil([&, width = width, height = height] {
                GLint viewport[4];
                glGetIntegerv(GL_VIEWPORT, viewport);
                return viewport[2] == width && viewport[3] == height;
            });
            GLfloat projection[16];
            glGetFloatv(GL_PROJECTION_MATRIX, projection);
            for (float value : projection)
                ASSERT_TRUE(std::isfinite(value)) << width << " x " << height;
            ++survived;
        }
        RecordProperty("resizes", survived);

        // Still animating: ticks keep coming, frames keep being drawn, the ball keeps moving.
        const int swaps = toolkit::swaps, ticks = toolkit::firedTimers;
        const btVector3 ball = poseOf(sphereRigidBody).getOrigin();
        runEventsUntil([&] { return toolkit::firedTimers >= ticks + 20; });
        EXPECT_GT(toolkit::swaps, swaps);
        EXPECT_NE(poseOf(sphereRigidBody).getOrigin(), ball);
        EXPECT_GT(toolkit::firedTimers, ticksBefore);
        EXPECT_EQ(toolkit::mostPendingTimers, 1);

        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 700);
        EXPECT_EQ(viewport[3], 300);
        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        EXPECT_NEAR(projection[5] / projection[0], 700.0f / 300.0f, 1e-5f) << "aspect";
    });
}

} // namespace
