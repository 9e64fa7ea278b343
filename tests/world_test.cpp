// SPDX-License-Identifier: MIT
// The world as initPhysics builds it, before anything moves. No display is needed.
#include "harness.h"
#include "program.h"
#include "scene_boxes.h"

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// Checks the freshly built scene against numbers written out in a table, against geometry worked
// out from the scene's variables, and against those variables after they are changed. The world
// and its bodies are globals filled by initPhysics and deleted by cleanUp, so tests here share
// state and must leave it torn down. Tests on this fixture get a new world each and see it before
// any simulation step. The two plain tests at the end call initPhysics and cleanUp themselves,
// because what they do before building matters.
struct BuiltWorld : ::testing::Test {
    void SetUp() override
    {
        initPhysics();
    }
    // GoogleTest runs this even after an ASSERT has left the test body early, so a failed test
    // does not hand its world on to the next SetUp.
    void TearDown() override
    {
        cleanUp();
    }
};

// EXPECT_NEAR passes when the difference is at most the tolerance, so a tolerance of 0 asks for
// equal values. The checks go on after a failure, so one call can report all three components; the
// text in what tells which vector was meant.
void expectNear(const btVector3 &actual, const btVector3 &expected, float tolerance,
                const std::string &what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << what;
}

// About 0.7071, the sine and cosine of 45 degrees: the length of each component of a unit vector
// halfway between two axes.
const float root2 = std::sqrt(0.5f);
// The boards' quaternions have three-place components, so they are 45 degrees to about 0.03.
const float axisTolerance = 1e-3f;

// One row of the table. Shape and motion state are pointers copied when the row is made, so rows
// must be made after initPhysics has filled the globals. The rows' order matters too: it is
// compared with the order in which the world holds its bodies.
struct ExpectedBody {
    const char *name;
    btRigidBody *const &body;
    btCollisionShape *const shape;
    btMotionState *const motionState;
    int shapeType;
    btVector3 size; // radius in x for the sphere, half extents for a box
    btVector3 position;
    btVector3 xAxis, yAxis, zAxis; // where the body's own axes point in the world
    float inverseMass;
    btVector3 localInertia;
    float friction, restitution;
};

// The one place that holds the scene's numbers as designed; every other test works from the
// program's variables and follows them when they change.
TEST_F(BuiltWorld, HoldsTheFourBodiesOfTheScene)
{
    SCOPED_TRACE("the scene's numbers have changed from the designed ones; if that is meant, "
                 "change this table too");
    // The unit vectors from which the table spells the bodies' axes. Axes of x, -y, -z mean a half
    // turn about x. In every row the z axis is the cross product of the x and y axes, as a
    // rotation demands: for the first platform (0.707, 0.707, 0) x (0.707, -0.707, 0) = (0, 0,
    // -1).
    const btVector3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // A solid sphere's moment of inertia is 2/5 m r^2.
    const float ballInertia = 0.4f * 1.0f * 0.5f * 0.5f;
    const std::vector<ExpectedBody> expected{
        {"ball", sphereRigidBody, sphereShape, sphereMotionState, SPHERE_SHAPE_PROXYTYPE,
         btVector3(0.5f, 0, 0), btVector3(-2, 7, 0), x, -y, -z, 1.0f,
         btVector3(ballInertia, ballInertia, ballInertia), 0.2f, 1.0f},
        {"floor", floorRigidBody, floorShape, floorMotionState, BOX_SHAPE_PROXYTYPE,
         btVector3(5, 0.1f, 5), btVector3(0, 0, 0), x, -y, -z, 0, btVector3(0, 0, 0), 0.2f, 0.7f},
        {"first platform", firstPlatformRigidBody, firstPlatformShape, firstPlatformMotionState,
         BOX_SHAPE_PROXYTYPE, btVector3(1.5f, 0.1f, 0.25f), btVector3(2, 2, 0),
         btVector3(root2, root2, 0), btVector3(root2, -root2, 0), -z, 0, btVector3(0, 0, 0), 0.2f,
         0.7f},
        {"second platform", secondPlatformRigidBody, secondPlatformShape, secondPlatformMotionState,
         BOX_SHAPE_PROXYTYPE, btVector3(1.5f, 0.1f, 0.25f), btVector3(-2, 2, 0),
         btVector3(root2, -root2, 0), btVector3(-root2, -root2, 0), -z, 0, btVector3(0, 0, 0), 0.5f,
         0.9f},
    };

    // Fatal on failure, because the loop below indexes the world's array by row and would read
    // past its end if there were fewer bodies.
    ASSERT_EQ(world->getNumCollisionObjects(), 4);
    // The ball starts straight above the second board's centre.
    EXPECT_EQ(spherePosX, secondPlatformPosX);
    EXPECT_EQ(spherePosZ, secondPlatformPosZ);
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedBody &e = expected[i];
        SCOPED_TRACE(e.name);
        const btRigidBody *body = e.body;
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(world->getCollisionObjectArray()[int(i)], body) << "added in scene order";
        EXPECT_EQ(body->getCollisionShape(), e.shape);
        EXPECT_EQ(body->getMotionState(), e.motionState);
        // Fatal on failure: the static_casts below are valid only if the shape really is of the
        // type the row names.
        ASSERT_EQ(body->getCollisionShape()->getShapeType(), e.shapeType);
        // Bullet keeps a box's half extents with the collision margin taken off; the WithMargin
        // getter adds it back and so gives the size the box was made with.
        if (e.shapeType == SPHERE_SHAPE_PROXYTYPE)
            EXPECT_FLOAT_EQ(static_cast<const btSphereShape *>(e.shape)->getRadius(), e.size.x());
        else
            expectNear(static_cast<const btBoxShape *>(e.shape)->getHalfExtentsWithMargin(), e.size,
                       1e-6f, "half extents");

        // The motion state and the body agree on the start pose.
        btTransform pose;
        // A body copies its start pose from the motion state when it is constructed, so the two
        // are separate values and both are read here.
        body->getMotionState()->getWorldTransform(pose);
        expectNear(pose.getOrigin(), e.position, 0, "position");
        expectNear(body->getWorldTransform().getOrigin(), e.position, 0, "body position");
        // Column i of a rotation matrix is where the body's own axis i points in the world, which
        // is the form the table uses.
        const btMatrix3x3 &basis = pose.getBasis();
        expectNear(basis.getColumn(0), e.xAxis, axisTolerance, "own x axis");
        expectNear(basis.getColumn(1), e.yAxis, axisTolerance, "own y axis");
        expectNear(basis.getColumn(2), e.zAxis, axisTolerance, "own z axis");

        // Bullet stores the reciprocal of the mass and uses 0 for a body that cannot be moved, so
        // a mass of 0 gives an inverse mass of 0 and the static flag checked next.
        EXPECT_FLOAT_EQ(body->getInvMass(), e.inverseMass);
        EXPECT_EQ(body->isStaticObject(), e.inverseMass == 0);
        // Bullet stores the inverse inertia and this getter inverts it again, hence a small
        // tolerance. The ball's value is 0.4 * 1 * 0.5 * 0.5 = 0.1 on each axis; a static body
        // reports 0.
        expectNear(body->getLocalInertia(), e.localInertia, 1e-6f, "local inertia");
        EXPECT_FLOAT_EQ(body->getFriction(), e.friction);
        EXPECT_FLOAT_EQ(body->getRestitution(), e.restitution);
        // Bullet puts bodies that have come to rest to sleep; this state keeps them awake.
        EXPECT_EQ(body->getActivationState(), DISABLE_DEACTIVATION);
        // Everything else stays at Bullet's defaults.
        EXPECT_EQ(body->getLinearDamping(), 0);
        EXPECT_EQ(body->getAngularDamping(), 0);
        EXPECT_EQ(body->getRollingFriction(), 0);
        // When no group is given, Bullet picks it on adding the body: StaticFilter for a static
        // one, whose mask then leaves out other static bodies, and DefaultFilter for a moving one.
        EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup,
                  e.inverseMass == 0 ? int(btBroadphaseProxy::StaticFilter)
                                     : int(btBroadphaseProxy::DefaultFilter));
    }
}

TEST_F(BuiltWorld, PullsDownwardsAt9point8)
{
    expectNear(world->getGravity(), btVector3(0, -9.8f, 0), 0, "gravity");
    // The ball has its own copy of the acceleration, which Bullet sets from the world's for
    // non-static bodies, and that copy is what moves it.
    expectNear(sphereRigidBody->getGravity(), btVector3(0, -9.8f, 0), 0, "the ball's gravity");
}

TEST_F(BuiltWorld, BoardsFormAVThatOpensUpwards)
{
    // Each board's ends lie half its width along its long axis; the lower ends face the middle.
    const btVector3 firstAlong(firstPlatformWidth / 2, 0, 0);
    const btVector3 secondAlong(secondPlatformWidth / 2, 0, 0);
    // The first board's own x axis points up and to the right, so its lower end is at minus half
    // the width. The second board's points down and to the right, which is why its signs are the
    // other way round.
    const btVector3 firstLower = poseOf(firstPlatformRigidBody) * -firstAlong;
    const btVector3 firstUpper = poseOf(firstPlatformRigidBody) * firstAlong;
    const btVector3 secondLower = poseOf(secondPlatformRigidBody) * secondAlong;
    const btVector3 secondUpper = poseOf(secondPlatformRigidBody) * -secondAlong;
    const btVector3 first(firstPlatformPosX, firstPlatformPosY, firstPlatformPosZ);
    const btVector3 second(secondPlatformPosX, secondPlatformPosY, secondPlatformPosZ);
    // With a width of 3 the reach is 1.5 * 0.7071 = 1.06 in x and y. The first board, centred at
    // (2, 2), then runs from (0.94, 0.94) to (3.06, 3.06), and the second mirrors it from (-0.94,
    // 0.94) to (-3.06, 3.06). The first reach points to the upper end and the second to the lower,
    // hence the opposite signs below.
    const btVector3 firstReach = btVector3(root2, root2, 0) * firstAlong.x();
    const btVector3 secondReach = btVector3(root2, -root2, 0) * secondAlong.x();
    // The tolerance grows with the ends' distance from the centre.
    expectNear(firstLower, first - firstReach, axisTolerance * firstAlong.x(),
               "first board, lower end");
    expectNear(firstUpper, first + firstReach, axisTolerance * firstAlong.x(),
               "first board, upper end");
    expectNear(secondLower, second + secondReach, axisTolerance * secondAlong.x(),
               "second, lower end");
    expectNear(secondUpper, second - secondReach, axisTolerance * secondAlong.x(),
               "second, upper end");
    // Whatever the numbers, a V: each board rises away from the middle, and the gap between
    // their lower ends is wider than the ball.
    EXPECT_GT(firstUpper.y(), firstLower.y());
    EXPECT_GT(secondUpper.y(), secondLower.y());
    EXPECT_GT(firstLower.x(), secondLower.x());
    // With the designed numbers the gap is 0.94 + 0.94 = 1.88, against a ball 1 across.
    EXPECT_GT(firstLower.x() - secondLower.x(), 2 * sphereRadius) << "the gap at the bottom";
    // The ball starts above the second board, over its span.
    const btVector3 ball = poseOf(sphereRigidBody).getOrigin();
    // The second board's upper end is its left one, so the ball's x of -2 has to lie between -3.06
    // and -0.94.
    EXPECT_GT(ball.x(), secondUpper.x());
    EXPECT_LT(ball.x(), secondLower.x());
    EXPECT_GT(ball.y(), secondUpper.y());
}

// Bullet multiplies the two bodies' coefficients. The ball's restitution is 1, so the surface's
// own passes through unchanged; its friction of 0.2 gives 0.2 * 0.2 = 0.04 on the floor and first
// platform and 0.2 * 0.5 = 0.1 on the second.
TEST_F(BuiltWorld, BallMeetsEachSurfaceWithTheProductOfTheirCoefficients)
{
    struct Contact {
        const char *name;
        const btRigidBody *other;
        float restitution, friction;
    };
    const Contact contacts[] = {
        {"floor", floorRigidBody, 0.7f, 0.04f},
        {"first platform", firstPlatformRigidBody, 0.7f, 0.04f},
        {"second platform", secondPlatformRigidBody, 0.9f, 0.1f},
    };
    for (const Contact &c : contacts) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(btManifoldResult::calculateCombinedRestitution(sphereRigidBody, c.other),
                        c.restitution);
        EXPECT_FLOAT_EQ(btManifoldResult::calculateCombinedFriction(sphereRigidBody, c.other),
                        c.friction);
    }
    EXPECT_EQ(gContactAddedCallback, nullptr) << "no callback changes how contacts combine";
}

// Every parameter is an ordinary variable the builder reads: give each one a value of its own
// and each must turn up in the right place.
TEST(SceneParameters, AreWhatTheWorldIsBuiltFrom)
{
    // Remembers where a parameter lives and what it held, so that the globals can be put back at
    // the end.
    struct Saved {
        btScalar *variable;
        btScalar value;
    };
    std::vector<Saved> saved;
    btScalar *all[] = {&sphereRadius,
                       &sphereMass,
                       &spherePosX,
                       &spherePosY,
                       &spherePosZ,
                       &floorWidth,
                       &floorHeight,
                       &floorDepth,
                       &floorPosX,
                       &floorPosY,
                       &floorPosZ,
                       &firstPlatformWidth,
                       &firstPlatformHeight,
                       &firstPlatformDepth,
                       &firstPlatformPosX,
                       &firstPlatformPosY,
                       &firstPlatformPosZ,
                       &secondPlatformWidth,
                       &secondPlatformHeight,
                       &secondPlatformDepth,
                       &secondPlatformPosX,
                       &secondPlatformPosY,
                       &secondPlatformPosZ};
    // The old value is saved before it is overwritten, and the size after that push numbers the
    // variables from 1: the last of the 23 gets 1 + 23 / 8 = 3.875. Eighths are exact in binary
    // floating point, so the positions below can be compared with a tolerance of 0.
    for (btScalar *variable : all) {
        saved.push_back({variable, *variable});
        *variable = 1.0f + float(saved.size()) / 8; // 1.125, 1.25, ... all distinct
    }

    // Built only now, after the variables have changed. From here on the checks are EXPECTs: an
    // ASSERT would return at once and skip both the teardown and the restoring of the variables.
    initPhysics();
    EXPECT_FLOAT_EQ(sphereShape->getRadius(), sphereRadius);
    EXPECT_FLOAT_EQ(1 / sphereRigidBody->getInvMass(), sphereMass);
    // The ball has radius 1.125 and mass 1.25 here, so this is 0.4 * 1.25 * 1.265625 = 0.6328.
    const float inertia = 0.4f * sphereMass * sphereRadius * sphereRadius;
    expectNear(sphereRigidBody->getLocalInertia(), btVector3(inertia, inertia, inertia), 1e-5f,
               "ball inertia");
    expectNear(poseOf(sphereRigidBody).getOrigin(), btVector3(spherePosX, spherePosY, spherePosZ),
               0, "ball");

    // Variables hold full sizes and Bullet half extents: floorWidth, sixth in the list, is 1.75,
    // so the floor should reach 0.875 to each side in x.
    for (const SceneBox &box : sceneBoxes) {
        SCOPED_TRACE(box.name);
        expectNear(box.shape->getHalfExtentsWithMargin(),
                   btVector3(box.width / 2, box.height / 2, box.depth / 2), 1e-6f, "half extents");
        expectNear(poseOf(box.body).getOrigin(), btVector3(box.x, box.y, box.z), 0, "position");
        EXPECT_EQ(box.body->getInvMass(), 0) << "boxes stay static";
    }
    cleanUp();

    // Other tests in the same process build from these globals, and the table of designed numbers
    // fails if they stay changed.
    for (const Saved &s : saved)
        *s.variable = s.value;
}

// Not on the fixture, whose SetUp would already have built a world before the first cleanUp.
TEST(Teardown, ForgetsEveryObjectAndCanRunOnNothing)
{
    cleanUp(); // nothing built yet
    initPhysics();
    cleanUp();
    // The array copies the pointers' values as they are now, so it has to come after cleanUp. It
    // lists the five objects of the world itself, then shape, motion state and body for each of
    // the four bodies; a new global object needs a line here to be covered.
    const void *pointers[] = {collisionConfiguration,
                              dispatcher,
                              overlappingPairCache,
                              solver,
                              world,
                              sphereShape,
                              sphereMotionState,
                              sphereRigidBody,
                              floorShape,
                              floorMotionState,
                              floorRigidBody,
                              firstPlatformShape,
                              firstPlatformMotionState,
                              firstPlatformRigidBody,
                              secondPlatformShape,
                              secondPlatformMotionState,
                              secondPlatformRigidBody};
    for (const void *pointer : pointers)
        EXPECT_EQ(pointer, nullptr);
    cleanUp(); // a second teardown finds nothing to delete
}

} // namespace
