// SPDX-License-Identifier: MIT
// What the page's controls, numbers and code view (teach.js) need from the running program,
// without a line of main.cpp changed: its timer held and fired on the page's word, its state
// read after each tick from its own globals, and after each frame the camera it drew with.
//
// The page's build links the program's three toolkit registrations (glutTimerFunc,
// glutDisplayFunc, glutReshapeFunc) to the wrappers below with the linker's --wrap, as
// tools/determinism does natively with the first. The timer the program arms is kept here and
// handed to the toolkit only while the page plays, so a paused page runs no tick, and a step is
// the armed callback called once, exactly as the toolkit would have called it. Nothing here
// writes to the world or its bodies: the ball's state after tick N is the same bits whether the
// page paused, stepped or played in between. Only a replay with numbers the visitor changed
// ("What if?", at the end) writes them, into the program's variables before its initPhysics and
// onto the world it built right after, as the determinism tool's --set does.
//
// Each tick and each frame tells teach.js (window.teachPage, loaded before the program) what
// ran, through EM_JS functions, which emscripten writes into the script as ordinary functions
// (no eval, so a strict Content-Security-Policy lets them run).

#include "program.h"
#include "what_if.h"
#include "world_reading.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <emscripten.h>

#include <cmath>
#include <utility>
#include <vector>

// What teach.js hears, if it is there (the page may have failed to load it).
// clang-format off
EM_JS(void, teachPhase, (int phase), { var page = globalThis.teachPage; if (page) page.phase(phase); });
EM_JS(void, teachTicked, (), { var page = globalThis.teachPage; if (page) page.ticked(); });
EM_JS(void, teachDrawn, (), { var page = globalThis.teachPage; if (page) page.drawn(); });
EM_JS(int, teachStartsHeld, (), { var page = globalThis.teachPage; return page && page.startsHeld() ? 1 : 0; });
// clang-format on

extern "C" {
void __real_glutTimerFunc(unsigned int milliseconds, void (*callback)(int), int value);
void __real_glutDisplayFunc(void (*callback)());
void __real_glutReshapeFunc(void (*callback)(int, int));
}

namespace
{

// What teach.js is told ran, in the order the program runs them.
enum Phase { initPhysicsPhase = 1, timerPhase = 2, drawPhase = 3 };

void (*armedCallback)(int) = nullptr;
unsigned armedDelay = 0;
int armedValue = 0;
bool armed = false;   // a tick is due; only the first tick, called by main, is not armed
bool held = false;    // paused: the armed tick waits for a step or for play
int generation = 0;   // a toolkit timer handed over before the last pause or replay is stale
bool started = false; // the first arming, from the tick main calls itself

// The toolkit's timer counts each delay from when it is armed, after the tick, so a browser's
// lateness (a millisecond or so a tick, more on a busy machine) would add up and the ball
// would fall slower than on the desktop. Played ticks are paced on the page's clock instead:
// the n-th tick after the clock's base is due at base + n times the program's delay. Only
// when a tick runs changes; each still steps the world by the program's 0.016 s.
double clockBase = 0;    // ms of emscripten_get_now(), where the page's clock started
unsigned pacedTicks = 0; // ticks since then
// Behind by more than this many ticks (a tab coming back, a breakpoint, a long frame), the page
// starts its clock again from now rather than race through the backlog: a few late ticks are
// caught up at once, a stall is not.
constexpr unsigned catchUpTicks = 4;
unsigned rebases = 0; // how often the clock started again, for the page to say so
// Slow motion: a played tick comes due this many times the program's delay apart. Only the
// wall clock's pace changes; each tick still steps the world by the program's 0.016 s.
unsigned slowdown = 1;

// The program's own run is being replayed beside a changed one (What if?, at the end): its
// ticks arm no timer and tell teach.js nothing.
bool besides = false;

void (*programDraw)() = nullptr;
void (*programResize)(int, int) = nullptr;

// The state after the last tick, as teach_value hands it out, each value named here and only
// here: teach.js and the tests ask for a value's index by its name (teach_value_name), so a
// value added anywhere in the list moves no other. ballRestitution to otherFriction are the two
// bodies' own coefficients, which the contact's multiply; frameTick is the tick the last frame
// drew. bodyScreenX to ballScreenRadius are that frame's: the body's centre and the drawn one
// through the program's own camera, in the canvas's pixels from its bottom left, as OpenGL
// counts them, and the ball's radius there.
// clang-format off
#define TEACH_VALUES(X) \
    X(tick) X(tookSubstep) X(substeps) X(leftOver) X(fixedStep) \
    X(bodyX) X(bodyY) X(bodyZ) X(drawnX) X(drawnY) X(drawnZ) \
    X(velocityX) X(velocityY) X(velocityZ) X(height) \
    X(touching) X(lastTouched) X(restitution) X(friction) X(bounces) X(frames) \
    X(ballRestitution) X(ballFriction) X(otherRestitution) X(otherFriction) X(frameTick) \
    X(bodyScreenX) X(bodyScreenY) X(drawnScreenX) X(drawnScreenY) X(ballScreenRadius) \
    X(contactWith) X(contactTick) X(contactBallX) X(contactBallY) X(contactBallZ) \
    X(contactOtherX) X(contactOtherY) X(contactOtherZ) \
    X(contactNormalX) X(contactNormalY) X(contactNormalZ) X(contactDistance) X(contactImpulse) \
    X(linearEnergy) X(rotationalEnergy) X(potentialEnergy) X(energy) \
    X(bounceWith) X(bounceTick) X(bounceBefore) X(bounceAfter) X(bounceLoss)
#define TEACH_VALUE(name) name##Value,
enum Value { TEACH_VALUES(TEACH_VALUE) valueCount };
#undef TEACH_VALUE
#define TEACH_VALUE(name) #name,
constexpr const char *valueNames[] = {TEACH_VALUES(TEACH_VALUE)};
#undef TEACH_VALUE
// clang-format on
double values[valueCount];
BounceRule bounces;

// 0 for nothing, then the floor and the boards in the order main.cpp builds them.
int bodyNumber(const btCollisionObject *body)
{
    return body == floorRigidBody            ? 1
           : body == firstPlatformRigidBody  ? 2
           : body == secondPlatformRigidBody ? 3
                                             : 0;
}

void tell(Phase phase)
{
    teachPhase(phase);
}

void forget()
{
    for (double &value : values)
        value = 0;
    bounces = BounceRule();
}

// After a substep, the contacts it solved: what pushed the ball (an impulse at any of its
// points), with the coefficients Bullet combined for that contact, and whether a bounce began,
// by the rule the plots' bounces follow too.
void readContacts()
{
    int pushing = 0;
    const auto pushed = [&](const btCollisionObject *other, const btManifoldPoint &point) {
        pushing = bodyNumber(other);
        values[restitutionValue] = point.m_combinedRestitution;
        values[frictionValue] = point.m_combinedFriction;
        values[ballRestitutionValue] = sphereRigidBody->getRestitution();
        values[ballFrictionValue] = sphereRigidBody->getFriction();
        values[otherRestitutionValue] = other->getRestitution();
        values[otherFrictionValue] = other->getFriction();
    };
    if (bounces.substep(*world->getDispatcher(), sphereRigidBody, pushed))
        ++values[bouncesValue];
    values[touchingValue] = pushing;
    if (pushing)
        values[lastTouchedValue] = pushing;
}

// After a substep, the contact point that pushed the ball hardest in it, as Bullet found it: at
// the start of the substep, before the solver's impulse and the step moved the ball on, so the
// point is on the ball's surface where the ball was then, not where it is now. Bullet's normal
// points from body B to body A; turned, where the ball is B, to point from the other body to
// the ball.
void readLastContact()
{
    btDispatcher &contacts = *world->getDispatcher();
    btScalar hardest = 0;
    for (int i = 0; i < contacts.getNumManifolds(); ++i) {
        const btPersistentManifold *m = contacts.getManifoldByIndexInternal(i);
        const bool ballIsA = m->getBody0() == sphereRigidBody;
        if (!ballIsA && m->getBody1() != sphereRigidBody)
            continue;
        const btCollisionObject *other = ballIsA ? m->getBody1() : m->getBody0();
        for (int p = 0; p < m->getNumContacts(); ++p) {
            const btManifoldPoint &point = m->getContactPoint(p);
            if (point.getAppliedImpulse() <= hardest)
                continue;
            hardest = point.getAppliedImpulse();
            const btVector3 &onBall =
                ballIsA ? point.getPositionWorldOnA() : point.getPositionWorldOnB();
            const btVector3 &onOther =
                ballIsA ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
            const btVector3 normal = ballIsA ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
            for (int axis = 0; axis < 3; ++axis) {
                values[contactBallXValue + axis] = onBall[axis];
                values[contactOtherXValue + axis] = onOther[axis];
                values[contactNormalXValue + axis] = normal[axis];
            }
            values[contactDistanceValue] = point.getDistance();
            values[contactImpulseValue] = point.getAppliedImpulse();
            values[contactWithValue] = bodyNumber(other);
            values[contactTickValue] = values[tickValue];
        }
    }
}

// The ball's energy from Bullet's own state at the last substep, in double from its floats:
// kinetic with the program's mass, rotational with the body's inverse inertia (about its own
// axes, where it is diagonal), potential with the world's gravity, which points down y, from
// the height at which the ball lies on the floor, so that a ball at rest there has none.
void readEnergy()
{
    const double mass = sphereMass;
    const btVector3 &velocity = sphereRigidBody->getLinearVelocity();
    const btVector3 spin =
        sphereRigidBody->getAngularVelocity() * sphereRigidBody->getWorldTransform().getBasis();
    const btVector3 &inverseInertia = sphereRigidBody->getInvInertiaDiagLocal();
    double linear = 0;
    double rotational = 0;
    for (int axis = 0; axis < 3; ++axis) {
        linear += double(velocity[axis]) * double(velocity[axis]);
        if (inverseInertia[axis] != 0)
            rotational += double(spin[axis]) * double(spin[axis]) / double(inverseInertia[axis]);
    }
    const double rest = double(floorPosY) + double(floorHeight) / 2 + double(sphereRadius);
    const double height = double(sphereRigidBody->getWorldTransform().getOrigin().y()) - rest;
    values[linearEnergyValue] = 0.5 * mass * linear;
    values[rotationalEnergyValue] = 0.5 * rotational;
    values[potentialEnergyValue] = -mass * double(world->getGravity().y()) * height;
    values[energyValue] =
        values[linearEnergyValue] + values[rotationalEnergyValue] + values[potentialEnergyValue];
}

// A bounce's energy before it is the last substep's, before its first impulse; after it, that of
// its last substep, the last in which the body it began with still pushed the ball harder than
// the bounce rule's impulse, so that the loss is the bounce's alone and not the flight's after.
void readBounceLoss(double energyBefore, bool began)
{
    const int with = bodyNumber(bounces.bouncer());
    if (began) {
        values[bounceWithValue] = with;
        values[bounceTickValue] = values[tickValue];
        values[bounceBeforeValue] = energyBefore;
    }
    if (!with)
        return;
    values[bounceAfterValue] = values[energyValue];
    values[bounceLossValue] = values[bounceBeforeValue] - values[bounceAfterValue];
}

// The state at the end of a tick, given the world's time left over when the tick began.
void record(btScalar before)
{
    const btScalar after = world->*WorldClock::localTime;
    // A tick is shorter than a substep: the time left over grows by it, or a substep was taken
    // and it shrinks.
    const bool substep = after < before;
    values[tickValue] += 1;
    values[tookSubstepValue] = substep;
    values[substepsValue] += substep;
    values[leftOverValue] = after;
    values[fixedStepValue] = world->*WorldClock::fixedTimeStep;

    const btVector3 &body = sphereRigidBody->getWorldTransform().getOrigin();
    btTransform drawn;
    sphereMotionState->getWorldTransform(drawn);
    const btVector3 &velocity = sphereRigidBody->getLinearVelocity();
    for (int i = 0; i < 3; ++i) {
        values[bodyXValue + i] = body[i];
        values[drawnXValue + i] = drawn.getOrigin()[i];
        values[velocityXValue + i] = velocity[i];
    }
    // The ball's lowest point above the floor's top face, as drawn.
    values[heightValue] = drawn.getOrigin().y() - (floorPosY + floorHeight / 2) - sphereRadius;
    const double energyBefore = values[energyValue];
    readEnergy();
    if (substep) {
        const double counted = values[bouncesValue];
        readContacts();
        readLastContact();
        readBounceLoss(energyBefore, values[bouncesValue] > counted);
    }
    if (!besides)
        teachTicked();
}

// The program's timer called once, as the toolkit would, and its state read after it.
void tick(void (*callback)(int), int value)
{
    if (!besides)
        tell(timerPhase);
    const btScalar before = world->*WorldClock::localTime;
    callback(value);
    record(before);
}

void fire(int forGeneration)
{
    if (forGeneration != generation || held || !armed)
        return;
    armed = false;
    ++pacedTicks;
    tick(armedCallback, armedValue);
}

void startClock()
{
    clockBase = emscripten_get_now();
    pacedTicks = 0;
}

void handOver()
{
    if (!armed || held)
        return;
    const double now = emscripten_get_now();
    const double delay = double(armedDelay) * slowdown;
    double due = clockBase + double(pacedTicks + 1) * delay;
    if (now - due > double(catchUpTicks) * delay) {
        ++rebases;
        startClock();
        due = now + delay;
    }
    // The toolkit takes whole milliseconds: a tick armed a fraction early is due the sooner.
    const double wait = due - now;
    __real_glutTimerFunc(wait > 0 ? unsigned(wait) : 0, fire, generation);
}

// Where the frame just drawn put the body's own centre and the drawn one, through the camera
// the program set: its projection and viewport from resize, its modelview from draw, which pops
// each body's matrix and so ends on the camera's. Read, never set: the frame is the program's.
void project()
{
    // The emulation answers only glGetFloatv for its matrices (it has no glGetDoublev).
    GLfloat modelview[16], projection[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble model[16], lens[16];
    for (int i = 0; i < 16; ++i) {
        model[i] = modelview[i];
        lens[i] = projection[i];
    }
    GLdouble x, y, z;
    const auto at = [&](double px, double py, double pz, Value screenX) {
        if (gluProject(px, py, pz, model, lens, viewport, &x, &y, &z) == GL_TRUE) {
            values[screenX] = x;
            values[screenX + 1] = y;
        }
    };
    at(values[bodyXValue], values[bodyYValue], values[bodyZValue], bodyScreenXValue);
    at(values[drawnXValue], values[drawnYValue], values[drawnZValue], drawnScreenXValue);
    // The radius across the view: the drawn centre moved by the ball's radius along the
    // camera's right, the modelview's first row.
    const double centreX = values[drawnScreenXValue], centreY = values[drawnScreenYValue];
    if (gluProject(values[drawnXValue] + sphereRadius * model[0],
                   values[drawnYValue] + sphereRadius * model[4],
                   values[drawnZValue] + sphereRadius * model[8], model, lens, viewport, &x, &y,
                   &z) == GL_TRUE)
        values[ballScreenRadiusValue] = std::hypot(x - centreX, y - centreY);
}

void drawn()
{
    tell(drawPhase);
    programDraw();
    values[framesValue] += 1;
    values[frameTickValue] = values[tickValue];
    project();
    teachDrawn();
}

void resized(int width, int height)
{
    programResize(width, height);
    // A new size clears the canvas; paused, no tick would ask for the frame again.
    if (held)
        glutPostRedisplay();
}

// What if: the numbers the next replay builds the world with (the program's own until the page
// asks for others), and those asked for since, which replace them only if every one and the
// scene they make pass whatif::check. Nothing else reaches the world.
whatif::Numbers programs, inUse, proposal;
// The first value of the proposal refused, which refuses the proposal too.
whatif::Problem refused = whatif::fine;

// At the first tick, before anything was written to the program's variables.
void whatIfStart()
{
    programs = inUse = proposal = whatif::programNumbers();
}

// The program's own run beside a changed one, for the plots to show under it at the same ticks:
// a second world, built by the program's own initPhysics from its own numbers and stepped by its
// own timer, while the changed one's are put aside. main.cpp keeps its world in globals, so the
// two take turns in them; what Bullet keeps outside a world (counters, and settings the program
// never changes) no step reads back, so neither run changes the other's bits. It is made when a
// changed run starts, stepped to the end of the timeline at once (so that a seek there finds
// it), then further in chunks when the page asks, off the tick, and gone when the program's
// numbers are back, so that the program's own run is alone, as on the desktop.
// clang-format off
#define SCENE_GLOBALS(X) \
    X(collisionConfiguration) X(dispatcher) X(overlappingPairCache) X(solver) X(world) \
    X(sphereShape) X(sphereMotionState) X(sphereRigidBody) \
    X(floorShape) X(floorMotionState) X(floorRigidBody) \
    X(firstPlatformShape) X(firstPlatformMotionState) X(firstPlatformRigidBody) \
    X(secondPlatformShape) X(secondPlatformMotionState) X(secondPlatformRigidBody)
// clang-format on
struct Scene {
#define SCENE_GLOBAL(name) decltype(::name) name = nullptr;
    SCENE_GLOBALS(SCENE_GLOBAL)
#undef SCENE_GLOBAL
    double values[valueCount] = {};
    BounceRule bounces;
};
Scene beside;
bool besideBuilt = false;
// What the plots take from it, for ticks 1, 2, ...: the values the glue recorded after each.
constexpr Value besideKept[] = {heightValue, energyValue};
std::vector<double> besideValues;      // besideKept's values, tick after tick
constexpr int besideFirstTicks = 1250; // the page's timeline

void swapScene()
{
#define SCENE_GLOBAL(name) std::swap(::name, beside.name);
    SCENE_GLOBALS(SCENE_GLOBAL)
#undef SCENE_GLOBAL
    std::swap(values, beside.values);
    std::swap(bounces, beside.bounces);
}

void besideTick()
{
    tick(timer, 0);
    for (Value kept : besideKept)
        besideValues.push_back(values[kept]);
}

// n more of the program's own ticks, its world and variables in main.cpp's globals meanwhile.
void besideRun(int n)
{
    whatif::writeVariables(programs);
    swapScene();
    besides = true;
    for (int i = 0; i < n; ++i)
        besideTick();
    besides = false;
    swapScene();
    whatif::writeVariables(inUse);
}

// Between cleanUp and the changed world's initPhysics, when the globals are empty.
void besideStart()
{
    if (besideBuilt)
        return;
    besides = true;
    whatif::writeVariables(programs);
    forget();
    initPhysics();
    besideTick(); // the one main calls after initPhysics
    besides = false;
    swapScene();
    besideBuilt = true;
    besideRun(besideFirstTicks - 1);
}

void besideEnd()
{
    if (!besideBuilt)
        return;
    swapScene();
    cleanUp();
    swapScene();
    besideBuilt = false;
    besideValues.clear();
}

bool changed()
{
    for (int i = 0; i < whatif::count; ++i)
        if (btScalar(inUse.value[i]) != btScalar(programs.value[i]))
            return true;
    return false;
}

// Text for JavaScript a character code at a time, as teach_value_name hands out names.
int character(const char *text, int at)
{
    if (at < 0)
        return 0;
    for (int i = 0; i < at; ++i)
        if (!text[i])
            return 0;
    return static_cast<unsigned char>(text[at]);
}

} // namespace

extern "C" {

void __wrap_glutTimerFunc(unsigned int milliseconds, void (*callback)(int), int value)
{
    if (besides)
        return;
    if (!started) {
        // The first tick, which main calls itself after initPhysics, arms this as its last
        // step: both have run by now, and the page hears of them in that order. The new
        // world began with no time left over.
        started = true;
        whatIfStart();
        held = teachStartsHeld();
        startClock();
        tell(initPhysicsPhase);
        tell(timerPhase);
        record(0);
    }
    armedCallback = callback;
    armedDelay = milliseconds;
    armedValue = value;
    armed = true;
    handOver();
}

void __wrap_glutDisplayFunc(void (*callback)())
{
    programDraw = callback;
    __real_glutDisplayFunc(drawn);
}

void __wrap_glutReshapeFunc(void (*callback)(int, int))
{
    programResize = callback;
    __real_glutReshapeFunc(resized);
}

EMSCRIPTEN_KEEPALIVE double teach_value(int index)
{
    return index >= 0 && index < valueCount ? values[index] : 0;
}

// The name of the value at index, one character code at a time (at = 0, 1, ... until 0), and 0
// past the last value: numbers cross into JavaScript as they are, where a string would need
// emscripten's string helpers exported from the runtime.
EMSCRIPTEN_KEEPALIVE int teach_value_name(int index, int at)
{
    if (index < 0 || index >= valueCount || at < 0)
        return 0;
    const char *name = valueNames[index];
    for (int i = 0; i < at; ++i)
        if (!name[i])
            return 0;
    return static_cast<unsigned char>(name[at]);
}

EMSCRIPTEN_KEEPALIVE int teach_paused()
{
    return held;
}

EMSCRIPTEN_KEEPALIVE void teach_pause()
{
    held = true;
    ++generation;
}

EMSCRIPTEN_KEEPALIVE void teach_play()
{
    if (!held)
        return;
    held = false;
    ++generation;
    startClock();
    handOver();
}

// One tick and the frame it asks for, while paused.
EMSCRIPTEN_KEEPALIVE int teach_step()
{
    if (!held || !armed)
        return 0;
    armed = false;
    tick(armedCallback, armedValue);
    return 1;
}

// The program started again as main starts it: its world torn down and built anew by its own
// cleanUp and initPhysics, and its first tick called directly, which arms the next.
EMSCRIPTEN_KEEPALIVE void teach_replay()
{
    ++generation;
    armed = false;
    cleanUp();
    if (changed())
        besideStart();
    else
        besideEnd();
    forget();
    whatif::writeVariables(inUse);
    initPhysics();
    whatif::setChanged(inUse, programs);
    tell(initPhysicsPhase);
    startClock();
    tick(timer, 0);
}

// Played ticks come due this many times the program's delay apart (1: its own pace), on a clock
// started again from now, so that a change holds from the next tick.
EMSCRIPTEN_KEEPALIVE void teach_slow(unsigned times)
{
    if (times < 1 || times == slowdown)
        return;
    slowdown = times;
    ++generation;
    startClock();
    handOver();
}

// How often the page's clock has started again because the ticks fell too far behind it.
EMSCRIPTEN_KEEPALIVE unsigned teach_clock_restarts()
{
    return rebases;
}

//------------------------------------------------------------------------------------------------
// What if: the scene's numbers changed for the next replay (what_if.h)
//------------------------------------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int teach_whatif_count()
{
    return whatif::count;
}

// Text, a character code at a time: kind 0 an input's name, 1 its unit, 2 the words for a
// problem (index: a whatif::Problem).
EMSCRIPTEN_KEEPALIVE int teach_whatif_text(int kind, int index, int at)
{
    if (kind == 2)
        return index >= 0 && index < whatif::problemCount
                   ? character(whatif::words(whatif::Problem(index)), at)
                   : 0;
    if (index < 0 || index >= whatif::count)
        return 0;
    const whatif::Input &input = whatif::inputs[index];
    return kind == 0 ? character(input.name, at) : kind == 1 ? character(input.unit, at) : 0;
}

// kind 0 an input's least value, 1 its greatest, 2 the program's own, 3 the one in use, 4 1 if
// it must be more than 0.
EMSCRIPTEN_KEEPALIVE double teach_whatif_number(int kind, int index)
{
    if (index < 0 || index >= whatif::count)
        return 0;
    const whatif::Input &input = whatif::inputs[index];
    switch (kind) {
    case 0:
        return input.min;
    case 1:
        return input.max;
    case 2:
        return programs.value[index];
    case 3:
        return inUse.value[index];
    case 4:
        return input.positive;
    }
    return 0;
}

// One value for the next replay: its problem (a whatif::Problem), 0 if there is none. A value
// refused is kept out, and refuses the proposal it was part of.
EMSCRIPTEN_KEEPALIVE int teach_whatif_propose(int index, double value)
{
    const whatif::Problem problem = whatif::check(index, value);
    if (problem && !refused)
        refused = problem;
    if (!problem)
        proposal.value[index] = value;
    return problem;
}

// The values proposed since the last call, with the rest as they are, used from the next
// replay, if none was refused and the scene they make passes; else those in use stay. The
// problem, 0 if there is none.
EMSCRIPTEN_KEEPALIVE int teach_whatif_use()
{
    const whatif::Problem problem = refused ? refused : whatif::check(proposal);
    if (!problem)
        inUse = proposal;
    proposal = inUse;
    refused = whatif::fine;
    return problem;
}

// The program's own numbers again, from the next replay.
EMSCRIPTEN_KEEPALIVE void teach_whatif_reset()
{
    inUse = proposal = programs;
    refused = whatif::fine;
}
}

// The program's own run beside a changed one: the value at index (height or energy, by
// teach_value's indices) after tick n of it, NaN where it has none (no number changed, another
// value, or a tick not reached yet).
extern "C" EMSCRIPTEN_KEEPALIVE double teach_whatif_beside(int index, int n)
{
    const int kept = int(std::size(besideKept));
    for (int k = 0; k < kept; ++k)
        if (besideKept[k] == index && n >= 1 && std::size_t(n) * kept <= besideValues.size())
            return besideValues[std::size_t(n - 1) * kept + k];
    return NAN;
}

// How many ticks of it there are, after n more if it exists (n = 0 only asks).
extern "C" EMSCRIPTEN_KEEPALIVE int teach_whatif_beside_ticks(int n)
{
    if (besideBuilt && n > 0)
        besideRun(n);
    return int(besideValues.size() / std::size(besideKept));
}
