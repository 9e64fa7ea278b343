// SPDX-License-Identifier: MIT
// Command lines the built program is started with, for the Linux program and the Windows build
// alike, as cases of a parameterised test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

enum class Outcome { theWindow, refused };

inline std::ostream &operator<<(std::ostream &out, Outcome outcome)
{
    return out << (outcome == Outcome::theWindow ? "the window" : "the toolkit's refusal");
}

struct CommandLineCase {
    const char *name;
    std::vector<std::string> arguments;
    Outcome outcome = Outcome::theWindow;
    std::string refusal = ""; // what the toolkit says when it refuses, after its prefix
};

// Names the case in test names and messages instead of dumping its bytes.
inline void PrintTo(const CommandLineCase &c, std::ostream *out)
{
    *out << c.name;
}

inline std::string nameOf(const ::testing::TestParamInfo<CommandLineCase> &info)
{
    return info.param.name;
}

// The toolkit takes -geometry, but the program sets its size and position after it; arguments
// it does not know are left alone. On each of these the program shows its window, on every
// platform.
inline const std::vector<CommandLineCase> windowCommandLines{
    {"NoArguments", {}},
    {"Geometry", {"-geometry", "640x480+5+5"}},
    {"UnknownArguments", {"--speed", "fast", "scene.txt", "-v"}},
};
