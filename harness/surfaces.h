// SPDX-License-Identifier: MIT
// Which body a pixel of a frame shows, told by the direction of its colour. Shared by the tests
// that read frames back from the program's window, in-process or from another X client.
#pragma once

#include "clear_colour.h"
#include "program.h"
#include "virtual_display.h"

#include <LinearMath/btVector3.h>

// Lit by one light with no specular term, a pixel is the global ambient (0.2 times the default
// material ambient 0.2) plus the diffuse colour scaled by how squarely the light hits it.
inline const float ambient = 0.04f * 255;

enum Surface { background, ball, floorSlab, platform, unknown, surfaceKinds };
inline const char *const surfaceNames[] = {"background", "ball", "floor", "platform", "unknown"};

inline Surface classify(const Rgb &p)
{
    if (isClearColour(p))
        return background;
    const btVector3 lit(p.r - ambient, p.g - ambient, p.b - ambient);
    const GLfloat *colours[] = {sphereMaterialDiffuse, floorMaterialDiffuse,
                                platformMaterialDiffuse};
    Surface best = unknown;
    float bestCosine = 0.998f; // about 3.6 degrees between colour directions at most
    for (int i = 0; i < 3; ++i) {
        const btVector3 diffuse(colours[i][0], colours[i][1], colours[i][2]);
        const float cosine = lit.dot(diffuse) / (lit.length() * diffuse.length());
        if (lit.length() > 8 && cosine > bestCosine) {
            bestCosine = cosine;
            best = Surface(i + 1);
        }
    }
    return best;
}
