// SPDX-License-Identifier: MIT
// What a viewer should see, worked out without the program's matrices or drawing code: boxes
// and a ball, seen through the program's fixed camera and lit by its one light as
// fixed-function OpenGL lights them. The frame tests compare the program's frames with it; its
// own test checks it against GLU's projection and a pixel worked out by hand.
#pragma once

#include "surfaces.h"

#include <GL/gl.h>
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include <cmath>
#include <vector>

// The camera the window looks through: eye (-3, 6, 7), looking at (0, 3, 0) with y up, and a
// 50-degree vertical field of view across the window's height.
struct Camera {
    btVector3 eye{-3, 6, 7}, forward, right, up;
    float focal; // distance from the eye to the image plane, in pixels
    float centreX, centreY;

    Camera(int width, int height)
        : forward((btVector3(0, 3, 0) - eye).normalized()),
          right(forward.cross(btVector3(0, 1, 0)).normalized()), up(right.cross(forward)),
          focal(float(height) / 2 / std::tan(25 * float(M_PI) / 180)), centreX(float(width) / 2),
          centreY(float(height) / 2)
    {
    }
    // From eye coordinates (x to the right, y up, z towards the viewer) to the world.
    btVector3 fromEye(const btVector3 &p) const
    {
        return eye + right * p.x() + up * p.y() - forward * p.z();
    }
    // Window coordinates of a world point in front of the eye (pixel centres at halves).
    btVector3 project(const btVector3 &p) const
    {
        const btVector3 e = p - eye;
        const float depth = e.dot(forward);
        return btVector3(centreX + focal * e.dot(right) / depth,
                         centreY + focal * e.dot(up) / depth, depth);
    }
    btVector3 rayThrough(float x, float y) const
    {
        return (forward * focal + right * (x - centreX) + up * (y - centreY)).normalized();
    }
};

// Where the light is in the world. It is set while the model-view matrix is the identity, so
// (2, 5, 4) is relative to the eye, and w = 1 makes it a point the light shines from, not a
// direction.
btVector3 lightPosition(const Camera &camera);

// The colour, 0 to 255 a channel, the fixed-function lighting gives a point: the global ambient
// on the default material ambient, plus the diffuse colour as squarely as the light meets the
// surface there. No specular term: the material's specular colour is black.
btVector3 litColour(const btVector3 &point, const btVector3 &normal, const GLfloat *diffuse,
                    const btVector3 &light);

struct Box {
    btTransform pose;
    btVector3 half;
    Surface surface;
    const GLfloat *diffuse;
};

struct Scene {
    Camera camera;
    btVector3 light;
    btVector3 ballCentre;
    btScalar ballRadius;
    const GLfloat *ballDiffuse;
    std::vector<Box> boxes;
};

struct Hit {
    Surface surface = background;
    bool sure = true; // false where the ball's facets may or may not cover the ray
    float distance = INFINITY;
    btVector3 point, normal;
    const GLfloat *diffuse = nullptr;
};

// How far in, as a fraction of the radius, the outline of the toolkit's 32 x 16 sphere may lie
// from the true sphere's.
extern const float facetedRadius;

// The nearest thing along a ray from `from` in the unit direction `direction`.
Hit cast(const Scene &scene, const btVector3 &from, const btVector3 &direction);

// Every pixel's ray, through its centre, as the image lies (rows bottom to top).
std::vector<Hit> castPixels(const Scene &scene, int width, int height);

// A pixel is checked only where it and its four neighbours show the same thing for sure, so
// that edges, which the rasterizer may put either side of a pixel centre, are left out.
bool settled(const std::vector<Hit> &hits, int width, int height, int x, int y);
