// SPDX-License-Identifier: MIT
// Heap use: what cleanUp frees and in which order, and that a tick and a frame allocate
// nothing. Every global operator new and delete, and every allocation Bullet makes through its
// own allocator, is counted here.
#include "harness.h"
#include "program.h"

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

TEST(Heap, TicksAndFramesAllocateNothing)
{
    runProgram({}, [] {
        // Let the ball fall, bounce and meet each body once, so that every contact the run
        // needs has been set up, then count.
        tickDirectly(625);
        draw();

        // The harness's own record of timer requests must not grow while counting.
        toolkit::timerRequests.reserve(toolkit::timerRequests.size() + 2000);
        const long newsBefore = globalNews, bulletBefore = bulletAllocations;
        for (int i = 0; i < 1000; ++i) {
            tickDirectly(1);
            draw();
        }
        EXPECT_EQ(globalNews - newsBefore, 0) << "operator new calls in 1,000 ticks and frames";
        EXPECT_EQ(bulletAllocations - bulletBefore, 0) << "Bullet allocations";
    });
}

} // namespace
