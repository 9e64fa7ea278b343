// SPDX-License-Identifier: MIT
#include "ray_caster.h"

#include <algorithm>
#include <utility>

btVector3 lightPosition(const Camera &camera)
{
    // In eye coordinates z points towards the viewer, so the light is behind the eye: eye + 2
    // right + 5 up - 4 forward.
    return camera.fromEye(btVector3(2, 5, 4));
}

btVector3 litColour(const btVector3 &point, const btVector3 &normal, const GLfloat *diffuse,
                    const btVector3 &light)
{
    // The normal must have unit length for this to be a cosine. A surface turned away from the
    // light gets 0 and keeps only the ambient part.
    const float facing = std::max(0.0f, normal.dot((light - point).normalized()));
    btVector3 colour;
    // 0.04 is OpenGL's default global ambient times its default material ambient, 0.2 * 0.2. A
    // diffuse 0.55 met squarely gives 255 * 0.59 = 150.45.
    for (int c = 0; c < 3; ++c)
        colour[c] = 255 * std::clamp(0.04f + diffuse[c] * facing, 0.0f, 1.0f);
    return colour;
}

// The toolkit's 32 x 16 sphere has its corners on the sphere and its edges span at most 1/32 of
// a turn, so its outline lies between the sphere's and that of a sphere cos(pi / 32) = 0.995 as
// big. 0.99 leaves a margin; a 16 x 8 sphere's outline reaches in to 0.98.
const float facetedRadius = 0.99f;

Hit cast(const Scene &scene, const btVector3 &from, const btVector3 &direction)
{
    Hit nearest;
    for (const Box &box : scene.boxes) {
        // The ray is moved into the box's own axes, where its faces are flat in x, y and z. A
        // rotation's transpose is its inverse, and lengths stay the same, so distances hold in the
        // world too.
        const btVector3 o = box.pose.invXform(from);
        const btVector3 d = box.pose.getBasis().transpose() * direction;
        float enter = -INFINITY, leave = INFINITY;
        btVector3 normal(0, 0, 0);
        bool missed = false;
        for (int a = 0; a < 3 && !missed; ++a) {
            // A ray parallel to this pair of faces never crosses them: it misses if it starts
            // outside them, and otherwise they set no limit.
            if (std::abs(d[a]) < 1e-9f) {
                missed = std::abs(o[a]) > box.half[a];
                continue;
            }
            const float sign = d[a] > 0 ? -1.0f : 1.0f; // the face the ray comes in through
            // With half = 5, o = 7 and d = -0.5, the ray comes in at (5 - 7) / -0.5 = 4 and goes
            // out at (-5 - 7) / -0.5 = 24.
            const float in = (sign * box.half[a] - o[a]) / d[a];
            const float out = (-sign * box.half[a] - o[a]) / d[a];
            // The ray is inside the box only once it is inside all three pairs, so the last one
            // entered gives the distance and the face.
            if (in > enter) {
                enter = in;
                normal = btVector3(0, 0, 0);
                normal[a] = sign;
            }
            leave = std::min(leave, out);
        }
        // enter > leave means it left one pair before entering another. enter <= 0 drops a box
        // that is behind the start or around it.
        if (missed || enter > leave || enter <= 0 || enter >= nearest.distance)
            continue;
        nearest.surface = box.surface;
        nearest.distance = enter;
        nearest.point = from + direction * enter;
        nearest.normal = box.pose.getBasis() * normal;
        nearest.diffuse = box.diffuse;
    }

    const btVector3 toCentre = scene.ballCentre - from;
    const float along = toCentre.dot(direction);
    // By Pythagoras, the squared distance from the ball's centre to the ray; this needs a
    // direction of unit length.
    const float offAxis2 = toCentre.length2() - along * along;
    const float r = scene.ballRadius;
    if (along > 0 && offAxis2 < r * r) {
        const float entry = along - std::sqrt(r * r - offAxis2);
        if (entry < nearest.distance) {
            // Between 0.99 and 1 radius off the centre the facets may or may not cover the ray, so
            // the hit keeps what lies behind and is marked unsure.
            if (offAxis2 > facetedRadius * facetedRadius * r * r) {
                nearest.sure = false;
            } else {
                nearest.surface = ball;
                nearest.distance = entry;
                nearest.point = from + direction * entry;
                nearest.normal = (nearest.point - scene.ballCentre) / r;
                nearest.diffuse = scene.ballDiffuse;
            }
        }
    }
    return nearest;
}

std::vector<Hit> castPixels(const Scene &scene, int width, int height)
{
    // Widened before multiplying, so the product is not computed in int.
    std::vector<Hit> hits(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            hits[size_t(y) * width + x] =
                cast(scene, scene.camera.eye, scene.camera.rayThrough(x + 0.5f, y + 0.5f));
    return hits;
}

bool settled(const std::vector<Hit> &hits, int width, int height, int x, int y)
{
    // Border pixels lack a neighbour, and the index of one would fall in another row or outside
    // the vector.
    if (x < 1 || y < 1 || x >= width - 1 || y >= height - 1)
        return false;
    const Hit &hit = hits[size_t(y) * width + x];
    for (const auto &[dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const Hit &near = hits[size_t(y + dy) * width + x + dx];
        if (!near.sure || near.surface != hit.surface)
            return false;
    }
    return true;
}
