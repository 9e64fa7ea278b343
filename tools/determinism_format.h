// SPDX-License-Identifier: MIT
//
// The determinism tool's output, as it writes it and as compare_determinism reads it: a line
// naming the Bullet it was compiled against, a header line naming the columns, then one line a
// tick, the tick (1 is the one main runs) and then 30 floats, each as 8 lowercase hex digits,
// its IEEE 754 bits (decimal would round).
#pragma once

#include <string>

namespace determinism
{

struct Column {
    const char *name;
    // Only the drawn rotation may differ between builds, within drawnRotationLimit: it is the
    // one value Bullet makes with sinf and cosf after the last substep, and the C libraries round
    // a few of their arguments differently. Nothing reads it back, so nothing accumulates.
    bool drawnRotation;
};

// Each rotation is its matrix's three columns, as OpenGL and getOpenGLMatrix lay them out.
constexpr Column columns[] = {
    {"position.x", false},
    {"position.y", false},
    {"position.z", false},
    {"rotation.column0.x", false},
    {"rotation.column0.y", false},
    {"rotation.column0.z", false},
    {"rotation.column1.x", false},
    {"rotation.column1.y", false},
    {"rotation.column1.z", false},
    {"rotation.column2.x", false},
    {"rotation.column2.y", false},
    {"rotation.column2.z", false},
    {"drawn_origin.x", false},
    {"drawn_origin.y", false},
    {"drawn_origin.z", false},
    {"drawn_rotation.column0.x", true},
    {"drawn_rotation.column0.y", true},
    {"drawn_rotation.column0.z", true},
    {"drawn_rotation.column1.x", true},
    {"drawn_rotation.column1.y", true},
    {"drawn_rotation.column1.z", true},
    {"drawn_rotation.column2.x", true},
    {"drawn_rotation.column2.y", true},
    {"drawn_rotation.column2.z", true},
    {"linear_velocity.x", false},
    {"linear_velocity.y", false},
    {"linear_velocity.z", false},
    {"angular_velocity.x", false},
    {"angular_velocity.y", false},
    {"angular_velocity.z", false},
};
constexpr int columnCount = sizeof columns / sizeof columns[0];

// A rotation's entries lie in [-1, 1] and are sums of products of numbers up to 1, so a sinf
// rounded the other way moves an entry by about an ulp of 1/2 to 1 (2^-24), however small the
// entry: one near 0, made by cancellation, can move by many of its own ulps. Hence a limit in
// units of 2^-24, not in each entry's own ulps.
constexpr double drawnRotationLimit = 4.0 / (1 << 24);

// The same code gives other bits with another Bullet, so the path the check pins is pinned per
// Bullet: its version (btGetVersion(), 324 for 3.24) and its precision, as "# bullet 3.24 single".
inline std::string bulletLine(int version, bool doublePrecision)
{
    const int minor = version % 100;
    return "# bullet " + std::to_string(version / 100) + (minor < 10 ? ".0" : ".") +
           std::to_string(minor) + (doublePrecision ? " double" : " single");
}

inline std::string header()
{
    std::string line = "# tick";
    for (const Column &column : columns)
        line += std::string(" ") + column.name;
    return line;
}

} // namespace determinism
