// SPDX-License-Identifier: MIT
// The tick: how time is fed to the world and how each tick re-arms the next. These run the
// program's real start-up on a private X server, then take over its event loop.
#include "harness.h"
#include "program.h"
#include "scene_boxes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Substeps and ball contacts as the world performs them, seen from its internal tick callback.
struct Substep {
    btVector3 ballPosition, ballVelocity;
    std::vector<std::pair<const btCollisionObject *, float>> contacts; // body, restitution
};
std::vector<Substep> substeps;

void recordSubstep(btDynamicsWorld *dynamics, btScalar)
{
    Substep step{
        sphereRigidBody->getWorldTransform().getOrigin(), sphereRigidBody->getLinearVelocity(), {}};
    visitBallContacts(dynamics->getDispatcher(),
                      [&](const btCollisionObject *other, const btManifoldPoint &point) {
                          step.contacts.push_back({other, point.m_combinedRestitution});
                          return false;
                      });
    substeps.push_back(step);
}

void countSubsteps()
{
    world->setInternalTickCallback(recordSubstep);
}

TEST(Tick, FirstTickAdvancesTheClockButRunsNoSubstep)
{
    const int status = runProgram({}, [] {
        // main has called timer once, directly, before entering the loop.
        ASSERT_EQ(toolkit::timerRequests.size(), 1u);
        EXPECT_EQ(toolkit::redisplayRequests, 1);
        const btTransform pose = poseOf(sphereRigidBody);
        EXPECT_EQ(pose.getOrigin(), ballStart());
        EXPECT_EQ(sphereRigidBody->getLinearVelocity(), btVector3(0, 0, 0))
            << "gravity not applied yet";

        // The second tick performs the first substep: 1/60 s of gravity.
        countSubsteps();
        tickDirectly(1);
        ASSERT_EQ(substeps.size(), 1u);
        EXPECT_FLOAT_EQ(sphereRigidBody->getLinearVelocity().y(), -9.8f / 60);
        EXPECT_LT(poseOf(sphereRigidBody).getOrigin().y(), spherePosY);
        EXPECT_EQ(poseOf(sphereRigidBody).getOrigin().x(), spherePosX);
    });
    EXPECT_EQ(status, 0);
}

TEST(Tick, SubstepsFallOnTheSixtiethsOfASecond)
{
    runProgram({}, [] {
        // 25 ticks are 0.4 s, exactly 24 substeps, so the 24th comes due on the 25th tick to
        // within the rounding of the world's float clock: with Debian's Bullet it comes a hair
        // late and runs on the 26th; another build, or another compiler's rounding, may run it
        // on time. Either way none is lost: 24 by the 26th tick.
        countSubsteps();
        tickDirectly(24); // ticks 2 to 25
        EXPECT_GE(substeps.size(), 23u);
        EXPECT_LE(substeps.size(), 24u);
        tickDirectly(1);
        EXPECT_EQ(substeps.size(), 24u);
        // Still falling freely: 24 substeps' worth of gravity.
        EXPECT_NEAR(sphereRigidBody->getLinearVelocity().y(), -9.8f * 24 / 60, 1e-4f);

        // Over a longer run, never more than one substep a tick and about one tick in 25
        // without any: 1,000 ticks are 16 s, which is 960 substeps.
        substeps.clear();
        int ticksWithoutSubstep = 0;
        for (int tick = 0; tick < 1000; ++tick) {
            const size_t before = substeps.size();
            tickDirectly(1);
            ASSERT_LE(substeps.size() - before, 1u) << "tick " << tick;
            ticksWithoutSubstep += substeps.size() == before;
        }
        EXPECT_NEAR(double(substeps.size()), 960, 1);
        EXPECT_NEAR(ticksWithoutSubstep, 40, 1);
    });
}

TEST(Tick, BallBouncesOffTheSecondBoardTowardsTheFirst)
{
    runProgram({}, [] {
        countSubsteps();
        tickDirectly(625); // 10 s
        size_t first = 0;
        while (first < substeps.size() && substeps[first].contacts.empty())
            ++first;
        ASSERT_LT(first, substeps.size()) << "the ball never touched anything";
        ASSERT_EQ(substeps[first].contacts.size(), 1u);
        EXPECT_EQ(substeps[first].contacts[0].first, secondPlatformRigidBody);
        EXPECT_FLOAT_EQ(substeps[first].contacts[0].second, 0.9f);

        // It fell straight down onto the board, and the 45-degree surface sends it sideways,
        // towards the first board.
        EXPECT_NEAR(substeps[first - 1].ballVelocity.x(), 0, 1e-4f);
        size_t after = first;
        while (after < substeps.size() && !substeps[after].contacts.empty())
            ++after;
        ASSERT_LT(after, substeps.size());
        // Without friction it would leave at (1 + 0.9) / 2 of the speed it came down at; friction
        // and the spin it takes up keep some of that (it leaves at about 0.89 of it).
        const float downwards = -substeps[first - 1].ballVelocity.y();
        EXPECT_GT(substeps[after].ballVelocity.x(), 0.6f * downwards)
            << "x velocity after the bounce, beside the speed it came down at, " << downwards;

        // Every later contact restitutes as the product of the two bodies' restitutions.
        for (const Substep &step : substeps)
            for (const auto &[other, restitution] : step.contacts)
                EXPECT_FLOAT_EQ(restitution, other == secondPlatformRigidBody ? 0.9f : 0.7f);
    });
}

TEST(Tick, StaticBodiesNeverMoveAndTheBallNeverSleeps)
{
    runProgram({}, [] {
        std::vector<btTransform> start;
        for (const SceneBox &box : sceneBoxes)
            start.push_back(poseOf(box.body));

        tickDirectly(625); // 10 s
        for (size_t i = 0; i < start.size(); ++i) {
            const btRigidBody *body = sceneBoxes[i].body;
            EXPECT_TRUE(samePose(poseOf(body), start[i])) << sceneBoxes[i].name;
            EXPECT_TRUE(samePose(body->getWorldTransform(), start[i])) << sceneBoxes[i].name;
        }
        for (const btRigidBody *body :
             {sphereRigidBody, floorRigidBody, firstPlatformRigidBody, secondPlatformRigidBody})
            EXPECT_EQ(body->getActivationState(), DISABLE_DEACTIVATION);
        EXPECT_TRUE(sphereRigidBody->isActive());
        EXPECT_NE(poseOf(sphereRigidBody).getOrigin(), ballStart());
    });
}

TEST(Tick, EachTickPostsOneRedisplayAndArmsExactlyOneMore)
{
    const int status = runProgram({}, [] {
        runEventsUntil([] { return toolkit::firedTimers >= 30; });
        using namespace toolkit;
        EXPECT_EQ(mostPendingTimers, 1) << "never more than one tick pending";
        EXPECT_EQ(pendingTimers, 1);
        // One request from main's direct tick, then one from each tick the toolkit fired.
        EXPECT_EQ(timerRequests.size(), size_t(firedTimers) + 1);
        EXPECT_EQ(redisplayRequests, firedTimers + 1);
        for (const TimerRequest &request : timerRequests) {
            EXPECT_EQ(request.milliseconds, 16u);
            EXPECT_EQ(request.callback, &timer);
            EXPECT_EQ(request.value, 0);
        }

        // Once the window is up (its first expose is a repaint of its own), one frame a tick.
        const int ticksBefore = firedTimers, swapsBefore = swaps;
        runEventsUntil([&] { return firedTimers >= ticksBefore + 30; });
        EXPECT_NEAR(swaps - swapsBefore, firedTimers - ticksBefore, 1) << "frames per tick";
    });
    EXPECT_EQ(status, 0);
}

} // namespace
