// SPDX-License-Identifier: MIT
// The program's three boxes as one table of its own variables and bodies: every test, and the
// tools built on the harness, that goes over the boxes reads their sizes, poses and
// colours from here, so that a changed parameter reaches all of them.
#pragma once

#include "program.h"
#include "surfaces.h"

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
