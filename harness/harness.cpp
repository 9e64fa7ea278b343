// SPDX-License-Identifier: MIT
#include "harness.h"
#include "program.h"
#include "scene_boxes.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool, Status) that would clash with the headers above.
#include <GL/glx.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

//------------------------------------------------------------------------------------------------
// The toolkit calls, recorded on their way to freeglut
//------------------------------------------------------------------------------------------------

namespace toolkit
{
std::vector<TimerRequest> timerRequests;
int redisplayRequests = 0;
int swaps = 0;
int pendingTimers = 0;
int firedTimers = 0;
int mostPendingTimers = 0;
bool forwardTimers = true;
std::function<void()> afterClear;
} // namespace toolkit

static std::function<void()> loopBody;

extern "C" {
void __real_glutTimerFunc(unsigned int, void (*)(int), int);
void __real_glutPostRedisplay();
void __real_glutSwapBuffers();
void __real_glutMainLoop();
void __real_glClear(GLbitfield mask);

// The requests handed on to the toolkit and not yet fired, each under an id of its own: the
// toolkit is handed this trampoline with the id as its value, so that the record knows when
// each request fires. Kept apart from timerRequests, which tests may clear at any time.
static std::map<int, toolkit::TimerRequest> forwardedTimers;
static int nextTimerId = 0;

static void fireTimer(int id)
{
    using namespace toolkit;
    const auto found = forwardedTimers.find(id);
    if (found == forwardedTimers.end()) {
        ADD_FAILURE() << "the toolkit fired timer " << id << ", which was never handed to it";
        return;
    }
    const TimerRequest request = found->second;
    forwardedTimers.erase(found);
    --pendingTimers;
    ++firedTimers;
    request.callback(request.value);
}

void __wrap_glutTimerFunc(unsigned int milliseconds, void (*callback)(int), int value)
{
    using namespace toolkit;
    timerRequests.push_back({milliseconds, callback, value});
    if (forwardTimers) {
        mostPendingTimers = std::max(mostPendingTimers, ++pendingTimers);
        const int id = nextTimerId++;
        forwardedTimers[id] = {milliseconds, callback, value};
        __real_glutTimerFunc(milliseconds, fireTimer, id);
    }
}

void __wrap_glutPostRedisplay()
{
    ++toolkit::redisplayRequests;
    __real_glutPostRedisplay();
}

void __wrap_glutSwapBuffers()
{
    ++toolkit::swaps;
    __real_glutSwapBuffers();
}

void __wrap_glClear(GLbitfield mask)
{
    __real_glClear(mask);
    if (toolkit::afterClear)
        toolkit::afterClear();
}

void __wrap_glutMainLoop()
{
    if (loopBody)
        loopBody();
    else
        __real_glutMainLoop();
}
}

int runProgram(const std::vector<std::string> &arguments, const std::function<void()> &duringLoop)
{
    static bool ran = false;
    if (ran)
        throw std::logic_error("the toolkit can start once per process: run one test per process "
                               "(ctest does), or pick one with --gtest_filter");
    ran = true;

    startVirtualDisplay();
    std::vector<std::string> storage{"bouncing-ball"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    loopBody = duringLoop;
    const int status = programMain(int(argv.size() - 1), argv.data());
    // Close the window and its GL context, as the toolkit does on exit.
    glutExit();
    return status;
}

void runEventsUntil(const std::function<bool()> &done, double timeoutSeconds)
{
    // Dispatches between looks, and looks often enough that no 16 ms tick waits on the test.
    if (!waitUntil(
            [&] {
                if (done())
                    return true;
                glutMainLoopEvent();
                return false;
            },
            timeoutSeconds, 200e-6))
        ADD_FAILURE() << "the event loop did not get there within " << timeoutSeconds << " s";
}

void tickDirectly(int ticks)
{
    const bool forwarding = toolkit::forwardTimers;
    toolkit::forwardTimers = false;
    for (int i = 0; i < ticks; ++i)
        timer(0);
    toolkit::forwardTimers = forwarding;
}

bool tickUntilTheBallLiesStill()
{
    int lying = 0;
    for (int tick = 0; tick < 3750 && lying < 60; ++tick) {
        tickDirectly(1);
        const bool still =
            std::abs(poseOf(sphereRigidBody).getOrigin().y() - restingHeight()) < 0.01f &&
            sphereRigidBody->getLinearVelocity().length() < 0.1f;
        lying = still ? lying + 1 : 0;
    }
    return lying == 60;
}

//------------------------------------------------------------------------------------------------
// Reading frames back
//------------------------------------------------------------------------------------------------

Image readWindow()
{
    glFinish();
    // The toolkit's own connection, so the read is queued behind the frame's swap.
    return grabWindow(glXGetCurrentDisplay(), glXGetCurrentDrawable());
}

void savePpm(const Image &image, const std::string &path)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return;
    fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (int y = image.height - 1; y >= 0; --y)
        fwrite(&image.at(0, y), sizeof(Rgb), size_t(image.width), file);
    fclose(file);
}

btVector3 projectToWindow(const btVector3 &point)
{
    GLdouble modelView[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble x, y, z;
    gluProject(point.x(), point.y(), point.z(), modelView, projection, viewport, &x, &y, &z);
    return btVector3(btScalar(x), btScalar(y), btScalar(z));
}

btTransform poseOf(const btRigidBody *body)
{
    btTransform pose;
    body->getMotionState()->getWorldTransform(pose);
    return pose;
}

bool samePose(const btTransform &a, const btTransform &b)
{
    btScalar ma[16], mb[16];
    a.getOpenGLMatrix(ma);
    b.getOpenGLMatrix(mb);
    return std::memcmp(ma, mb, sizeof ma) == 0;
}
