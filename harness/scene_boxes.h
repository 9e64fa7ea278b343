// SPDX-License-Identifier: MIT
// The program's three boxes as one table of its own variables and bodies: every test, and the
// tools built on the harness, that goes over the boxes reads their sizes, poses and
// colours from here, so that a changed parameter reaches all of them. Below it, what the tests
// work out from the same variables and read from the world as it runs.
#pragma once

#include "program.h"
#include "surfaces.h"

#include <algorithm>
#include <cmath>

struct SceneBox {
    const char *name;
    btRigidBody *const &body;
    btBoxShape *const &shape;
    btDefaultMotionState *const &motionState;
    btScalar &width, &height, &depth; // full edge lengths
    btScalar &x, &y, &z;              // the start position
    const GLfloat *diffuse;
    Surface surface; // what its pixels are classified as
};

inline const SceneBox sceneBoxes[] = {
    {"floor", floorRigidBody, floorShape, floorMotionState, floorWidth, floorHeight, floorDepth,
     floorPosX, floorPosY, floorPosZ, floorMaterialDiffuse, floorSlab},
    {"first platform", firstPlatformRigidBody, firstPlatformShape, firstPlatformMotionState,
     firstPlatformWidth, firstPlatformHeight, firstPlatformDepth, firstPlatformPosX,
     firstPlatformPosY, firstPlatformPosZ, platformMaterialDiffuse, platform},
    {"second platform", secondPlatformRigidBody, secondPlatformShape, secondPlatformMotionState,
     secondPlatformWidth, secondPlatformHeight, secondPlatformDepth, secondPlatformPosX,
     secondPlatformPosY, secondPlatformPosZ, platformMaterialDiffuse, platform},
};

inline btVector3 ballStart()
{
    return btVector3(spherePosX, spherePosY, spherePosZ);
}

// The floor is turned half about x, which leaves its top face where it was.
inline btScalar floorTop()
{
    return floorPosY + floorHeight / 2;
}

// The height of the ball's centre lying on the floor.
inline btScalar restingHeight()
{
    return floorTop() + sphereRadius;
}

// How far a point lies inside the floor's outline seen from above: positive over the floor,
// negative beyond its nearest edge.
inline btScalar insideTheFloor(const btVector3 &point)
{
    return std::min(floorWidth / 2 - std::abs(point.x() - floorPosX),
                    floorDepth / 2 - std::abs(point.z() - floorPosZ));
}

// The ball's contacts after the last substep: for each body it touches (a contact point at no
// distance or less), visit(body, point) with the first such point; visit returns true to stop.
template <typename Visit> void visitBallContacts(btDispatcher *contacts, Visit visit)
{
    for (int i = 0; i < contacts->getNumManifolds(); ++i) {
        const btPersistentManifold *manifold = contacts->getManifoldByIndexInternal(i);
        const btCollisionObject *other =
            manifold->getBody0() == sphereRigidBody   ? manifold->getBody1()
            : manifold->getBody1() == sphereRigidBody ? manifold->getBody0()
                                                      : nullptr;
        for (int p = 0; other && p < manifold->getNumContacts(); ++p)
            if (manifold->getContactPoint(p).getDistance() <= 0) {
                if (visit(other, manifold->getContactPoint(p)))
                    return;
                break;
            }
    }
}

// The body the ball touches after the last substep, or nullptr while it is in flight.
inline const btCollisionObject *touchingTheBall()
{
    const btCollisionObject *touched = nullptr;
    visitBallContacts(world->getDispatcher(),
                      [&](const btCollisionObject *other, const btManifoldPoint &) {
                          touched = other;
                          return true;
                      });
    return touched;
}
