// SPDX-License-Identifier: MIT
// The colour the program clears each frame to, as every test that reads a frame checks it.
#pragma once

#include "virtual_display.h"

#include <gtest/gtest.h>

#include <utility>

// glClearColor(0.2, 0.2, 0.2): 51 of 255 in each channel, exactly.
inline bool isClearColour(const Rgb &p)
{
    return p.r == 51 && p.g == 51 && p.b == 51;
}

// Expects the clear colour where a 400 x 400 frame shows no body: its top corners, the middle
// of its top edge and a point on its left edge above the floor.
inline void expectClearColourWhereNoBodyIs(const Image &image)
{
    for (const auto &[x, y] : {std::pair{0, 399}, {399, 399}, {200, 399}, {0, 250}}) {
        const Rgb &p = image.at(x, y);
        EXPECT_TRUE(isClearColour(p)) << "(" << x << ", " << y << ") is " << int(p.r) << ", "
                                      << int(p.g) << ", " << int(p.b) << ", not the clear colour";
    }
}
