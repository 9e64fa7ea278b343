// SPDX-License-Identifier: MIT
// The harness: a private X server per test process, a window on the real toolkit, and a record
// of the toolkit calls the program makes.
//
// The test binaries are linked with --wrap for glutTimerFunc, glutPostRedisplay,
// glutSwapBuffers and glutMainLoop: each call is recorded and then handed on to the real
// freeglut, except that glutMainLoop runs the test's own loop body instead. glClear is wrapped
// too, so that a test can look at the window in the middle of a frame.
#pragma once

#include "virtual_display.h"

#include <GL/gl.h>
#include <btBulletDynamicsCommon.h>

#include <functional>
#include <string>
#include <vector>

namespace toolkit
{
struct TimerRequest {
    unsigned milliseconds;
    void (*callback)(int);
    int value;
};
// A test may clear timerRequests at any time, even with a timer pending.
extern std::vector<TimerRequest> timerRequests; // every glutTimerFunc call, in order
extern int redisplayRequests;                   // glutPostRedisplay calls
extern int swaps;                               // glutSwapBuffers calls, one per frame drawn
extern int pendingTimers;                       // handed to the toolkit and not yet fired
extern int firedTimers;
extern int mostPendingTimers; // the highest pendingTimers has been
// When false, glutTimerFunc calls are only recorded, so that a test can call timer() itself
// as often as it likes without filling the toolkit's timer list.
extern bool forwardTimers;
// Called, if set, just after each glClear the program makes: with the frame begun, and
// nothing of it drawn yet.
extern std::function<void()> afterClear;
} // namespace toolkit

// Runs the program's main with these arguments (after the program name) on a private X
// server. Start-up runs for real; when it enters the event loop, duringLoop runs instead, and
// then main goes on to tear down and return. One run per process: the toolkit can be
// initialised only once.
int runProgram(const std::vector<std::string> &arguments, const std::function<void()> &duringLoop);

// Dispatches the toolkit's events, timers and redisplays until done() holds; fails the test if
// that takes longer than timeoutSeconds.
void runEventsUntil(const std::function<bool()> &done, double timeoutSeconds = waitDeadlineSeconds);

// Calls timer() directly, ticks times, with the toolkit's timer list left alone.
void tickDirectly(int ticks);

// Ticks directly until the ball has lain still on the floor for 60 ticks (about a second):
// true, or false if that has not happened within a minute of simulated time. It settles after
// about 6.5 s of bouncing; the minute allows for another build's bounces.
bool tickUntilTheBallLiesStill();

// The frame the current window shows, as the X server has it.
Image readWindow();
// Writes the image as a binary PPM (for looking at it when a test fails).
void savePpm(const Image &image, const std::string &path);

// Where a world point lands in the window, with the matrices the last frame used.
btVector3 projectToWindow(const btVector3 &point);

btTransform poseOf(const btRigidBody *body); // as its motion state reports it

// Whether two poses are the same to the last bit.
bool samePose(const btTransform &a, const btTransform &b);
