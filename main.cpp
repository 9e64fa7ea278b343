// SPDX-License-Identifier: MIT
// A ball dropped onto a V of two tilted boards above a floor, bouncing on under gravity.
//
// Bullet simulates the four rigid bodies; freeglut opens the window and drives a 16 ms timer;
// fixed-function OpenGL draws each body from the pose its motion state reports, lit by one
// light. Close the window to quit.

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <btBulletDynamicsCommon.h>

//------------------------------------------------------------------------------------------------
// Scene parameters (never written after load)
//------------------------------------------------------------------------------------------------

GLfloat floorMaterialDiffuse[] = {0.55f, 0.64f, 0.36f, 1.0f};
GLfloat sphereMaterialDiffuse[] = {0.06f, 0.29f, 0.65f, 1.0f};
GLfloat platformMaterialDiffuse[] = {0.74f, 0.53f, 0.19f, 1.0f};
GLfloat light0Diffuse[] = {1.0f, 1.0f, 1.0f, 0.0f};
// w = 1 makes this a positional light at (2, 5, 4), in eye coordinates (see main).
GLfloat light0Direction[] = {2.0f, 5.0f, 4.0f, 1.0f};

btScalar sphereRadius = 0.5f;
btScalar sphereMass = 1.0f;
btScalar spherePosX = -2.0f;
btScalar spherePosY = 7.0f; // 5 units above the centre of the second platform
btScalar spherePosZ;

// Full edge lengths; the floor's top face is at y = 0.1.
btScalar floorWidth = 10.0f;
btScalar floorHeight = 0.2f;
btScalar floorDepth = 10.0f;
btScalar floorPosX;
btScalar floorPosY;
btScalar floorPosZ;

btScalar firstPlatformWidth = 3.0f;
btScalar firstPlatformHeight = 0.2f;
btScalar firstPlatformDepth = 0.5f;
btScalar firstPlatformPosX = 2.0f;
btScalar firstPlatformPosY = 2.0f;
btScalar firstPlatformPosZ;

btScalar secondPlatformWidth = 3.0f;
btScalar secondPlatformHeight = 0.2f;
btScalar secondPlatformDepth = 0.5f;
btScalar secondPlatformPosX = -2.0f;
btScalar secondPlatformPosY = 2.0f;
btScalar secondPlatformPosZ;

//------------------------------------------------------------------------------------------------
// Physics objects, owned here from initPhysics to cleanUp
//------------------------------------------------------------------------------------------------

btDefaultCollisionConfiguration *collisionConfiguration = nullptr;
btCollisionDispatcher *dispatcher = nullptr;
btDbvtBroadphase *overlappingPairCache = nullptr;
btSequentialImpulseConstraintSolver *solver = nullptr;
btDiscreteDynamicsWorld *world = nullptr;

btSphereShape *sphereShape = nullptr;
btDefaultMotionState *sphereMotionState = nullptr;
btRigidBody *sphereRigidBody = nullptr;

btBoxShape *floorShape = nullptr;
btDefaultMotionState *floorMotionState = nullptr;
btRigidBody *floorRigidBody = nullptr;

btBoxShape *firstPlatformShape = nullptr;
btDefaultMotionState *firstPlatformMotionState = nullptr;
btRigidBody *firstPlatformRigidBody = nullptr;

btBoxShape *secondPlatformShape = nullptr;
btDefaultMotionState *secondPlatformMotionState = nullptr;
btRigidBody *secondPlatformRigidBody = nullptr;

//------------------------------------------------------------------------------------------------
// Building and tearing down the world
//------------------------------------------------------------------------------------------------

// Gives a shape a start pose and a motion state, makes a rigid body of them with the given
// mass, friction and restitution, and adds it to the world. Mass 0 makes the body static.
static btRigidBody *addBody(btCollisionShape *shape, const btVector3 &position,
                            const btQuaternion &orientation, btScalar mass, btScalar friction,
                            btScalar restitution, btDefaultMotionState *&motionState)
{
    btTransform startTransform;
    startTransform.setIdentity();
    startTransform.setOrigin(position);
    startTransform.setRotation(orientation);

    btVector3 localInertia(0, 0, 0);
    if (mass != 0)
        shape->calculateLocalInertia(mass, localInertia);

    motionState = new btDefaultMotionState(startTransform, btTransform::getIdentity());
    btRigidBody::btRigidBodyConstructionInfo info(mass, motionState, shape, localInertia);
    btRigidBody *body = new btRigidBody(info);

    // Nothing ever falls asleep, not even the ball lying still on the floor.
    body->setActivationState(DISABLE_DEACTIVATION);
    body->setFriction(friction);
    // Contacts multiply the two bodies' restitutions (and frictions).
    body->setRestitution(restitution);

    world->addRigidBody(body);
    return body;
}

void initPhysics()
{
    // Memory pools and the collision algorithm for each pair of shape types.
    collisionConfiguration =
        new btDefaultCollisionConfiguration(btDefaultCollisionConstructionInfo());
    // Runs the narrow phase: finds the contact points of each overlapping pair.
    dispatcher = new btCollisionDispatcher(collisionConfiguration);
    // Broad phase: a tree of bounding boxes that finds which pairs may touch.
    overlappingPairCache = new btDbvtBroadphase();
    // Turns contacts into impulses, one constraint at a time.
    solver = new btSequentialImpulseConstraintSolver();
    // Ties them together and steps the bodies forward in time.
    world = new btDiscreteDynamicsWorld(dispatcher, overlappingPairCache, solver,
                                        collisionConfiguration);
    world->setGravity(btVector3(0, -9.8f, 0));

    // (1, 0, 0, 0) has w = 0: a half-turn about x, not the identity. The ball and the floor are
    // symmetric under it, so they occupy the same space as unturned.
    const btQuaternion halfTurnAboutX(1, 0, 0, 0);

    sphereShape = new btSphereShape(sphereRadius);
    sphereRigidBody = addBody(sphereShape, btVector3(spherePosX, spherePosY, spherePosZ),
                              halfTurnAboutX, sphereMass, 0.2f, 1.0f, sphereMotionState);

    floorShape = new btBoxShape(btVector3(floorWidth / 2, floorHeight / 2, floorDepth / 2));
    floorRigidBody = addBody(floorShape, btVector3(floorPosX, floorPosY, floorPosZ), halfTurnAboutX,
                             0, 0.2f, 0.7f, floorMotionState);

    // Half-turns about axes 22.5 degrees off x: each sends the board's long axis to a 45-degree
    // diagonal, rising towards +x for the first board and towards -x for the second, so that
    // together they form a V that opens upwards.
    firstPlatformShape = new btBoxShape(
        btVector3(firstPlatformWidth / 2, firstPlatformHeight / 2, firstPlatformDepth / 2));
    firstPlatformRigidBody = addBody(
        firstPlatformShape, btVector3(firstPlatformPosX, firstPlatformPosY, firstPlatformPosZ),
        btQuaternion(0.924f, 0.383f, 0, 0), 0, 0.2f, 0.7f, firstPlatformMotionState);

    secondPlatformShape = new btBoxShape(
        btVector3(secondPlatformWidth / 2, secondPlatformHeight / 2, secondPlatformDepth / 2));
    secondPlatformRigidBody = addBody(
        secondPlatformShape, btVector3(secondPlatformPosX, secondPlatformPosY, secondPlatformPosZ),
        btQuaternion(0.924f, -0.383f, 0, 0), 0, 0.5f, 0.9f, secondPlatformMotionState);
}

// Deletes and forgets, so that a second cleanUp finds nothing to delete.
template <typename T> static void destroy(T *&object)
{
    delete object;
    object = nullptr;
}

void cleanUp()
{
    // The world goes first, while the broadphase and the dispatcher it removes the bodies
    // through still exist.
    destroy(world);
    destroy(solver);
    destroy(overlappingPairCache);
    destroy(dispatcher);
    destroy(collisionConfiguration);

    destroy(sphereRigidBody);
    destroy(sphereMotionState);
    destroy(sphereShape);

    destroy(floorRigidBody);
    destroy(floorMotionState);
    destroy(floorShape);

    destroy(firstPlatformRigidBody);
    destroy(firstPlatformMotionState);
    destroy(firstPlatformShape);

    destroy(secondPlatformRigidBody);
    destroy(secondPlatformMotionState);
    destroy(secondPlatformShape);
}

//------------------------------------------------------------------------------------------------
// Drawing a frame
//------------------------------------------------------------------------------------------------

// Pushes the model-view matrix, sets the body's colour and multiplies in its current pose; the
// caller draws the shape and pops. The motion state holds the pose interpolated to the end of
// the last step (a static body's start pose).
static void beginBody(const btRigidBody *body, const GLfloat *diffuse)
{
    glPushMatrix();
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);

    btTransform transform;
    body->getMotionState()->getWorldTransform(transform);
    btScalar matrix[16];
    transform.getOpenGLMatrix(matrix);
    glMultMatrixf(matrix);
}

static void drawBox(const btRigidBody *body, const GLfloat *diffuse, btScalar width,
                    btScalar height, btScalar depth)
{
    beginBody(body, diffuse);
    glScalef(width, height, depth);
    glutSolidCube(1.0);
    glPopMatrix();
}

void draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(-3, 6, 7, 0, 3, 0, 0, 1, 0);

    beginBody(sphereRigidBody, sphereMaterialDiffuse);
    glutSolidSphere(sphereRadius, 32, 16);
    glPopMatrix();

    drawBox(floorRigidBody, floorMaterialDiffuse, floorWidth, floorHeight, floorDepth);
    drawBox(firstPlatformRigidBody, platformMaterialDiffuse, firstPlatformWidth,
            firstPlatformHeight, firstPlatformDepth);
    drawBox(secondPlatformRigidBody, platformMaterialDiffuse, secondPlatformWidth,
            secondPlatformHeight, secondPlatformDepth);

    glutSwapBuffers();
}

//------------------------------------------------------------------------------------------------
// The tick
//------------------------------------------------------------------------------------------------

void timer(int)
{
    // 0.016 s is shorter than the 1/60 s substep: most ticks run one substep, about one in 25
    // runs none, and the motion states show poses interpolated in between. Less than a substep
    // is left over from the last tick, so at most one is ever due and the cap of 8 never binds.
    // It stays as a safety cap: were the world ever stepped by a longer time, Bullet would run
    // at most 8 substeps and drop the rest rather than fall further behind with every tick. (0
    // would not do: it turns the fixed substeps and the interpolation off.)
    world->stepSimulation(0.016f, 8, 1.0f / 60.0f);
    glutPostRedisplay();
    // Timers fire once, so each tick arms the next.
    glutTimerFunc(16, timer, 0);
}

//------------------------------------------------------------------------------------------------
// Window and program entry
//------------------------------------------------------------------------------------------------

void resize(int width, int height)
{
    glViewport(0, 0, width, height);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A window can be zero pixels high; keep the aspect finite.
    const GLfloat aspect = GLfloat(width) / GLfloat(height > 0 ? height : 1);
    gluPerspective(50, aspect, 0.1, 100);
}

int main(int argc, char **argv)
{
    //--------------------------------------------------------------------------------------------
    // Initialisation
    //--------------------------------------------------------------------------------------------

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    // Set after glutInit, so these override any -geometry option.
    glutInitWindowSize(400, 400);
    glutInitWindowPosition(100, 100);
    glutCreateWindow("RudeRU1, FreeGLUT, C++");

    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light0Diffuse);
    // The model-view matrix is still the identity, so the light is placed relative to the eye,
    // and as the camera never moves it stays put in the world too.
    glLightfv(GL_LIGHT0, GL_POSITION, light0Direction);
    // The boxes are non-uniformly scaled unit cubes; their normals need rescaling to light right.
    glEnable(GL_NORMALIZE);

    glutDisplayFunc(draw);
    initPhysics();
    // The first tick, called directly, arms the timer chain; it moves nothing yet, as 0.016 s
    // is short of a whole substep.
    timer(0);
    // Still before the loop, so the window's first reshape reaches it.
    glutReshapeFunc(resize);

    //--------------------------------------------------------------------------------------------
    // The loop: ticks, redraws and resizes until the window is closed, which exits with status 0
    //--------------------------------------------------------------------------------------------

    glutMainLoop();

    //--------------------------------------------------------------------------------------------
    // De-initialisation, reached only with a toolkit whose loop returns
    //--------------------------------------------------------------------------------------------

    cleanUp();
    return 0;
}
