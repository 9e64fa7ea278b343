// SPDX-License-Identifier: MIT
// Heap use: what cleanUp frees and in which order, and that a tick and a frame allocate
// nothing. Every global operator new and delete, and every allocation Bullet makes through its
// own allocator, is counted here.
#include "harness.h"
#include "program.h"
#include "world_reading.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<long> globalNews{0};
std::atomic<long> globalLive{0};
std::atomic<long> bulletAllocations{0};
std::atomic<long> bulletLive{0};
// Where frees go while a test wants to see them (a fixed array: recording must not
// allocate).
const void *freed[4096];
std::atomic<int> freedCount{-1}; // -1: not recording

void *bulletAlloc(size_t size, int alignment)
{
    ++bulletAllocations;
    ++bulletLive;
    void *block = nullptr;
    return posix_memalign(&block, size_t(std::max(alignment, int(sizeof(void *)))), size) == 0
               ? block
               : nullptr;
}

void recordFree(const void *block)
{
    const int slot = freedCount.load();
    if (slot >= 0 && slot < 4096) {
        freed[slot] = block;
        ++freedCount;
    }
}

void bulletFree(void *block)
{
    if (!block)
        return;
    --bulletLive;
    recordFree(block);
    free(block);
}

// Installed before main, so that every Bullet object is made through it.
const bool installed = [] {
    btAlignedAllocSetCustomAligned(bulletAlloc, bulletFree);
    return true;
}();
} // namespace

// Out of line, so that the compiler does not pair the malloc and free inside them with the
// new and delete expressions of their callers.
[[gnu::noinline]] void *operator new(size_t size)
{
    ++globalNews;
    ++globalLive;
    if (void *block = malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

// Some Bullet classes (the broadphase, the dispatcher, the collision configuration) use these.
[[gnu::noinline]] void operator delete(void *block) noexcept
{
    globalLive -= block != nullptr;
    recordFree(block);
    free(block);
}

[[gnu::noinline]] void operator delete(void *block, size_t) noexcept
{
    globalLive -= block != nullptr;
    recordFree(block);
    free(block);
}

#if defined(__SANITIZE_ADDRESS__)
// The counting operator new above hands out malloc blocks, which AddressSanitizer would take
// for new/free mismatches wherever a library pairs them with its own delete.
extern "C" const char *__asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}
#endif

namespace
{

TEST(Teardown, FreesEveryObjectInTheListedOrderAndNothingIsLeft)
{
    ASSERT_TRUE(installed);
    const long bulletLiveBefore = bulletLive, globalLiveBefore = globalLive;
    initPhysics();
    // The world first, while the broadphase and dispatcher it removes bodies through exist;
    // then the rest of the machinery; then each body with its motion state and shape.
    const void *const order[] = {world,
                                 solver,
                                 overlappingPairCache,
                                 dispatcher,
                                 collisionConfiguration,
                                 sphereRigidBody,
                                 sphereMotionState,
                                 sphereShape,
                                 floorRigidBody,
                                 floorMotionState,
                                 floorShape,
                                 firstPlatformRigidBody,
                                 firstPlatformMotionState,
                                 firstPlatformShape,
                                 secondPlatformRigidBody,
                                 secondPlatformMotionState,
                                 secondPlatformShape};

    freedCount = 0;
    cleanUp();
    const int count = freedCount.exchange(-1);
    const long bulletLeft = bulletLive - bulletLiveBefore,
               globalLeft = globalLive - globalLiveBefore;
    EXPECT_EQ(bulletLeft, 0) << "Bullet allocations initPhysics made and cleanUp did not free";
    EXPECT_EQ(globalLeft, 0) << "operator new allocations left";

    std::vector<const void *> objectsFreed;
    for (int i = 0; i < count; ++i)
        if (std::find(std::begin(order), std::end(order), freed[i]) != std::end(order))
            objectsFreed.push_back(freed[i]);
    EXPECT_EQ(objectsFreed, std::vector<const void *>(std::begin(order), std::end(order)));
}

// Everything about the ball that a tick reads and writes, and the world's clock: enough to
// run the same ticks again from the same start.
struct Snapshot {
    btTransform pose, interpolationPose, drawnPose;
    btVector3 linear, angular, interpolationLinear, interpolationAngular;
    btScalar localTime;
};

Snapshot snapshot()
{
    const btRigidBody &b = *sphereRigidBody;
    return {b.getWorldTransform(),
            b.getInterpolationWorldTransform(),
            sphereMotionState->m_graphicsWorldTrans,
            b.getLinearVelocity(),
            b.getAngularVelocity(),
            b.getInterpolationLinearVelocity(),
            b.getInterpolationAngularVelocity(),
            world->*WorldClock::localTime};
}

void restore(const Snapshot &s)
{
    btRigidBody &b = *sphereRigidBody;
    b.setWorldTransform(s.pose);
    b.setInterpolationWorldTransform(s.interpolationPose);
    sphereMotionState->m_graphicsWorldTrans = s.drawnPose;
    b.setLinearVelocity(s.linear);
    b.setAngularVelocity(s.angular);
    b.setInterpolationLinearVelocity(s.interpolationLinear);
    b.setInterpolationAngularVelocity(s.interpolationAngular);
    world->*WorldClock::localTime = s.localTime;
}

// Ticks and draws a frame, ticks times, noting in manifolds (which must have room for them)
// how many contact manifolds (pairs of bodies that may touch) the world held after each tick.
void ticksAndFrames(int ticks, std::vector<int> &manifolds)
{
    manifolds.clear();
    for (int i = 0; i < ticks; ++i) {
        tickDirectly(1);
        draw();
        manifolds.push_back(dispatcher->getNumManifolds());
    }
}

TEST(Heap, TicksAndFramesAllocateNothing)
{
    runProgram({}, [] {
        // Bullet allocates when it first needs room for more contacts than it has held, which
        // depends on where the ball's path takes it: even the ball lying on the floor may roll
        // under a board a few seconds later. So the same ticks run three times from the same
        // start, and are counted the third time: the first run has made the room the path
        // needs, the second the room for the jump back to its start (for a tick the world
        // holds the contacts of both places), and any allocation left is the tick's or the
        // frame's own. From the ball lying still the runs differ least; should it not come to
        // lie in a minute, they start from wherever it is.
        tickUntilTheBallLiesStill();
        draw();

        // The harness's own record of timer requests must not grow while counting, and the
        // record of contacts is made room for before.
        toolkit::timerRequests.reserve(toolkit::timerRequests.size() + 6000);
        std::vector<int> first, again;
        first.reserve(1000);
        again.reserve(1000);
        const Snapshot start = snapshot();
        ticksAndFrames(1000, first);
        const btVector3 end = poseOf(sphereRigidBody).getOrigin();
        restore(start);
        ticksAndFrames(1000, again);

        restore(start);
        const long newsBefore = globalNews, bulletBefore = bulletAllocations;
        ticksAndFrames(1000, again);
        const long news = globalNews - newsBefore, bullet = bulletAllocations - bulletBefore;
        // Where the ball's path only grazes a board's bounding box, the pair may begin a few
        // ticks sooner or later another time; what matters is that it needs no more.
        EXPECT_LE(*std::max_element(again.begin(), again.end()),
                  *std::max_element(first.begin(), first.end()))
            << "contact manifolds held at once in the counted ticks, beside the first run";
        EXPECT_LT((poseOf(sphereRigidBody).getOrigin() - end).length(), 1e-3f)
            << "the counted ticks took the ball where the first run did";
        EXPECT_EQ(news, 0) << "operator new calls in 1,000 ticks and frames";
        EXPECT_EQ(bullet, 0) << "Bullet allocations";
    });
}

} // namespace
