// SPDX-License-Identifier: MIT
//
// Compares the determinism tool's output from two or more builds, tick by tick, bit for bit:
//
//   compare_determinism --ticks TICKS NAME=FILE NAME=FILE...
//
// The first build is the one the others are held to. Every value must be the same bits in
// every build at every tick, except the drawn rotation, which may differ by up to
// determinism::drawnRotationLimit (see determinism_format.h); each such difference is listed.
// Values are compared as bits, never as numbers: +0 and -0 are equal numbers but different
// bits, and a NaN equals nothing. Each output must hold exactly TICKS ticks. Exit status 0 when
// the builds agree, 1 when they do not (naming the first tick where they part and every value
// that differs there) or when an output is malformed, 2 for a wrong command line.

#include "determinism_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using determinism::columnCount;
using determinism::columns;

constexpr double tickSeconds = 0.016;
constexpr double scale = 1.0 / (1 << 24); // the drawn rotation's differences, in these units

struct Build {
    std::string name;
    std::string path;
    std::ifstream file;
    std::string line; // the current tick's
    std::uint32_t values[columnCount];
};

double value(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// How many floats apart, in the order of their values.
long long ulps(std::uint32_t a, std::uint32_t b)
{
    auto ordered = [](std::uint32_t bits) -> long long {
        return bits & 0x80000000u ? -static_cast<long long>(bits & 0x7fffffffu) : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

bool finite(std::uint32_t bits)
{
    return (bits & 0x7f800000u) != 0x7f800000u;
}

// One line of a build's output: the tick, then each value as exactly 8 lowercase hex digits.
bool parse(const std::string &line, long tick, std::uint32_t *values)
{
    const std::string number = std::to_string(tick);
    if (line.compare(0, number.size(), number) != 0)
        return false;
    std::size_t at = number.size();
    for (int i = 0; i < columnCount; ++i) {
        if (at + 9 > line.size() || line[at] != ' ')
            return false;
        std::uint32_t bits = 0;
        for (std::size_t j = at + 1; j < at + 9; ++j) {
            const char c = line[j];
            if (c >= '0' && c <= '9')
                bits = bits << 4 | static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                bits = bits << 4 | static_cast<std::uint32_t>(c - 'a' + 10);
            else
                return false;
        }
        values[i] = bits;
        at += 9;
    }
    return at == line.size();
}

int usage()
{
    std::fprintf(stderr, "usage: compare_determinism --ticks TICKS NAME=FILE NAME=FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    long ticks = 0;
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ticks" && i + 1 < argc) {
            char *end = nullptr;
            ticks = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || ticks < 1)
                return usage();
            continue;
        }
        const std::size_t equals = argument.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == argument.size())
            return usage();
        builds.emplace_back();
        builds.back().name = argument.substr(0, equals);
        builds.back().path = argument.substr(equals + 1);
    }
    if (ticks < 1 || builds.size() < 2)
        return usage();

    const std::string header = determinism::header();
    std::string names;
    for (Build &build : builds) {
        names += (names.empty() ? "" : ", ") + build.name;
        build.file.open(build.path);
        std::string line;
        if (!build.file || !std::getline(build.file, line)) {
            std::printf("compare_determinism: FAILED: %s's output %s cannot be read\n",
                        build.name.c_str(), build.path.c_str());
            return 1;
        }
        if (line != header) {
            std::printf("compare_determinism: FAILED: %s's output does not begin with the "
                        "column names\n  %s\n  not\n  %s\n",
                        build.name.c_str(), line.c_str(), header.c_str());
            return 1;
        }
    }
    const Build &reference = builds[0];

    long firstTick = 0, lastTick = 0, failures = 0;
    std::string firstListing;
    long drawnDifferences = 0, drawnTicks = 0;
    double worstDrawn = 0;
    std::string drawnListing;
    double farthest = 0;
    long farthestTick = 0;
    std::string farthestBuild;
    std::string lengths; // what is wrong with the outputs' lengths, if anything
    for (long tick = 1; tick <= ticks; ++tick) {
        for (Build &build : builds)
            if (lengths.empty() && !std::getline(build.file, build.line))
                lengths = build.name + "'s output ends after tick " + std::to_string(tick - 1) +
                          ", short of " + std::to_string(ticks);
        if (!lengths.empty())
            break;
        for (Build &build : builds) {
            if (!parse(build.line, tick, build.values)) {
                std::printf("compare_determinism: FAILED: %s's output is malformed at tick "
                            "%ld: %s\n",
                            build.name.c_str(), tick, build.line.c_str());
                return 1;
            }
        }
        bool drawnDiffersHere = false;
        for (std::size_t k = 1; k < builds.size(); ++k) {
            const Build &build = builds[k];
            for (int i = 0; i < columnCount; ++i) {
                const std::uint32_t a = reference.values[i], b = build.values[i];
                if (a == b)
                    continue;
                const double apart = std::fabs(value(a) - value(b)) / scale;
                char entry[256];
                if (columns[i].drawnRotation && finite(a) && finite(b) &&
                    apart * scale <= determinism::drawnRotationLimit) {
                    std::snprintf(entry, sizeof entry,
                                  "  tick %5ld %-25s %s %08" PRIx32 " (% .9g)  %-7s %08" PRIx32
                                  ": %lld of its own ulps, %.2g x 2^-24\n",
                                  tick, columns[i].name, reference.name.c_str(), a, value(a),
                                  build.name.c_str(), b, ulps(a, b), apart);
                    drawnListing += entry;
                    ++drawnDifferences;
                    drawnDiffersHere = true;
                    if (apart > worstDrawn)
                        worstDrawn = apart;
                    continue;
                }
                if (!firstTick)
                    firstTick = tick;
                lastTick = tick;
                ++failures;
                if (tick != firstTick)
                    continue;
                std::snprintf(entry, sizeof entry,
                              "  %-25s %s %08" PRIx32 " (% .9g)  %-7s %08" PRIx32 " (% .9g)",
                              columns[i].name, reference.name.c_str(), a, value(a),
                              build.name.c_str(), b, value(b));
                firstListing += entry;
                if (columns[i].drawnRotation) {
                    std::snprintf(entry, sizeof entry, ", %.3g x 2^-24 apart", apart);
                    firstListing += entry;
                }
                firstListing += "\n";
            }
            // How far the ball has strayed from the first build's path.
            double squared = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = value(reference.values[i]) - value(build.values[i]);
                squared += d * d;
            }
            if (std::sqrt(squared) > farthest) {
                farthest = std::sqrt(squared);
                farthestTick = tick;
                farthestBuild = build.name;
            }
        }
        drawnTicks += drawnDiffersHere;
    }
    for (Build &build : builds)
        if (lengths.empty() && std::getline(build.file, build.line))
            lengths = build.name + "'s output goes on after tick " + std::to_string(ticks);

    if (!lengths.empty())
        std::printf("compare_determinism: FAILED: %s\n", lengths.c_str());
    if (firstTick) {
        std::printf("compare_determinism: FAILED: the builds first differ at tick %ld (%.3f s "
                    "of simulated time):\n%s",
                    firstTick, firstTick * tickSeconds, firstListing.c_str());
        std::printf("compare_determinism: %ld values differ over ticks %ld to %ld\n", failures,
                    firstTick, lastTick);
        if (farthest > 0)
            std::printf("compare_determinism: the ball is at most %.3g units from %s's, on %s "
                        "at tick %ld (%.2f s)\n",
                        farthest, reference.name.c_str(), farthestBuild.c_str(), farthestTick,
                        farthestTick * tickSeconds);
        return 1;
    }
    if (!lengths.empty())
        return 1;
    std::printf("compare_determinism: %s: position, rotation, drawn origin, linear and angular "
                "velocity the same bits at every one of %ld ticks\n",
                names.c_str(), ticks);
    if (!drawnDifferences)
        std::printf("compare_determinism: drawn rotation: the same bits at every tick\n");
    else
        std::printf("compare_determinism: drawn rotation: %ld values at %ld of %ld ticks differ "
                    "from %s's, by at most %.2g x 2^-24 (limit %g x 2^-24):\n%s",
                    drawnDifferences, drawnTicks, ticks, reference.name.c_str(), worstDrawn,
                    determinism::drawnRotationLimit / scale, drawnListing.c_str());
    std::printf("compare_determinism: passed\n");
    return 0;
}
