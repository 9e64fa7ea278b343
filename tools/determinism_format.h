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
    // The drawn rotation is left out of the pinned path (tools/determinism_pins.txt): it was
    // pinned when each build's C library rounded sinf and cosf its own way and the builds
    // differed in it alone. They now share one (math/) and must agree on it too, to the bit.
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
