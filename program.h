// SPDX-License-Identifier: MIT
// The program's globals and routines, for the code built around it: the page's glue, the tests,
// the tools and the benchmarks. Where main.cpp is built for the last three (program_objects),
// this is forced in ahead of it, so a declaration that disagrees with its definition does not
// build, and its main is renamed programMain.
#pragma once

#include <GL/gl.h>
#include <btBulletDynamicsCommon.h>

extern GLfloat floorMaterialDiffuse[4];
extern GLfloat sphereMaterialDiffuse[4];
extern GLfloat platformMaterialDiffuse[4];
extern GLfloat light0Diffuse[4];
extern GLfloat light0Direction[4];

extern btScalar sphereRadius, sphereMass, spherePosX, spherePosY, spherePosZ;
extern btScalar floorWidth, floorHeight, floorDepth, floorPosX, floorPosY, floorPosZ;
extern btScalar firstPlatformWidth, firstPlatformHeight, firstPlatformDepth;
extern btScalar firstPlatformPosX, firstPlatformPosY, firstPlatformPosZ;
extern btScalar secondPlatformWidth, secondPlatformHeight, secondPlatformDepth;
extern btScalar secondPlatformPosX, secondPlatformPosY, secondPlatformPosZ;

extern btDefaultCollisionConfiguration *collisionConfiguration;
extern btCollisionDispatcher *dispatcher;
extern btDbvtBroadphase *overlappingPairCache;
extern btSequentialImpulseConstraintSolver *solver;
extern btDiscreteDynamicsWorld *world;

extern btSphereShape *sphereShape;
extern btDefaultMotionState *sphereMotionState;
extern btRigidBody *sphereRigidBody;
extern btBoxShape *floorShape;
extern btDefaultMotionState *floorMotionState;
extern btRigidBody *floorRigidBody;
extern btBoxShape *firstPlatformShape;
extern btDefaultMotionState *firstPlatformMotionState;
extern btRigidBody *firstPlatformRigidBody;
extern btBoxShape *secondPlatformShape;
extern btDefaultMotionState *secondPlatformMotionState;
extern btRigidBody *secondPlatformRigidBody;

void initPhysics();
void cleanUp();
void draw();
void timer(int value);
void resize(int width, int height);
int programMain(int argc, char **argv);
