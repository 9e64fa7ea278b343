// SPDX-License-Identifier: MIT
//
// Compares the determinism tool's output from two or more builds, tick by tick, bit for bit,
// and holds the path they agree on to the one pinned for their Bullet:
//
//   compare_determinism --ticks TICKS --pins FILE NAME=FILE NAME=FILE...
//
// The first build is the one the others are held to. Every value must be the same bits in
// every build at every tick. Values are compared as bits, never as numbers: +0 and -0 are equal
// numbers but different bits, and a NaN equals nothing. Each output must hold exactly TICKS ticks.
// Exit status 0 when the builds agree, 1 when they do not (naming the first tick where they part
// and every value that differs there) or when an output is malformed, 2 for a wrong command line.
//
// Builds that agree with one another can still all have moved alike (the scene, a compiler
// flag, another Bullet), so the path is also summed up as the SHA-256 of each tick's line
// without the drawn rotation (determinism_format.h says why), the same text as
//
//   grep -v '^#' FILE | cut -d' ' -f1-16,26-31 | sha256sum
//
// and looked up in the pins (tools/determinism_pins.txt: "VERSION PRECISION TICKS SHA256" a
// line, for the Bullet every output names on its first line). Another digest fails, with the
// command that pins it; a Bullet, or a number of ticks, that has no line is reported unpinned,
// with the line to add, and passes.

#include "determinism_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using determinism::columnCount;
using determinism::columns;

constexpr double tickSeconds = 0.016;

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
    std::fprintf(stderr,
                 "usage: compare_determinism --ticks TICKS --pins FILE NAME=FILE NAME=FILE...\n");
    return 2;
}

// SHA-256 (FIPS 180-4), fed as the lines are read.
class Sha256
{
  public:
    void add(const std::string &text)
    {
        for (unsigned char c : text) {
            block[filled++] = c;
            if (filled == 64)
                compress();
        }
        length += text.size();
    }
    std::string hex()
    {
        const std::uint64_t bits = length * 8;
        add(std::string(1, '\x80'));
        while (filled != 56)
            add(std::string(1, '\0'));
        for (int i = 7; i >= 0; --i)
            block[filled++] = static_cast<unsigned char>(bits >> (8 * i));
        compress();
        std::string out;
        char digits[9];
        for (std::uint32_t word : state) {
            std::snprintf(digits, sizeof digits, "%08" PRIx32, word);
            out += digits;
        }
        return out;
    }

  private:
    static std::uint32_t rotate(std::uint32_t x, int n)
    {
        return x >> n | x << (32 - n);
    }
    void compress()
    {
        static const std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
                   std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        std::memcpy(v, state, sizeof v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (int i = 0; i < 8; ++i)
            state[i] += v[i];
        filled = 0;
    }

    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64];
    int filled = 0;
    std::uint64_t length = 0;
};

struct Pin {
    std::string digest;
    int line = 0; // in the pins file; 0: none for this Bullet and these ticks
};

// The pin for the Bullet and the number of ticks, from the pins file; false if it is malformed.
bool findPin(const std::string &path, const std::string &bullet, long ticks, Pin &pin,
             std::string &error)
{
    std::ifstream file(path);
    if (!file) {
        error = "the pins " + path + " cannot be read";
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string version, precision, digest, more;
        long pinnedTicks = 0;
        fields >> version >> precision >> pinnedTicks >> digest;
        const bool hex = digest.size() == 64 &&
                         digest.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!fields || (fields >> more) || !hex || pinnedTicks < 1) {
            error = path + " line " + std::to_string(number) +
                    " is not VERSION PRECISION TICKS SHA256: " + line;
            return false;
        }
        if (version + " " + precision != bullet || pinnedTicks != ticks)
            continue;
        if (pin.line) {
            error = path + " pins " + bullet + " over " + std::to_string(ticks) +
                    " ticks twice, on lines " + std::to_string(pin.line) + " and " +
                    std::to_string(number);
            return false;
        }
        pin = {digest, number};
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long ticks = 0;
    std::string pins;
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
        if (argument == "--pins" && i + 1 < argc) {
            pins = argv[++i];
            continue;
        }
        const std::size_t equals = argument.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == argument.size())
            return usage();
        builds.emplace_back();
        builds.back().name = argument.substr(0, equals);
        builds.back().path = argument.substr(equals + 1);
    }
    if (ticks < 1 || pins.empty() || builds.size() < 2)
        return usage();

    const std::string header = determinism::header();
    const std::string bulletPrefix = "# bullet ";
    std::string names, bullet;
    for (Build &build : builds) {
        names += (names.empty() ? "" : ", ") + build.name;
        build.file.open(build.path);
        std::string line;
        if (!build.file || !std::getline(build.file, line)) {
            std::printf("compare_determinism: FAILED: %s's output %s cannot be read\n",
                        build.name.c_str(), build.path.c_str());
            return 1;
        }
        if (line.compare(0, bulletPrefix.size(), bulletPrefix) != 0) {
            std::printf("compare_determinism: FAILED: %s's output does not begin with its "
                        "Bullet (%sVERSION PRECISION)\n  %s\n",
                        build.name.c_str(), bulletPrefix.c_str(), line.c_str());
            return 1;
        }
        if (bullet.empty()) {
            bullet = line.substr(bulletPrefix.size());
        } else if (line.substr(bulletPrefix.size()) != bullet) {
            // Their paths could not be pinned as one.
            std::printf("compare_determinism: FAILED: the builds are of different Bullets: "
                        "%s's %s, %s's %s\n",
                        builds[0].name.c_str(), bullet.c_str(), build.name.c_str(),
                        line.substr(bulletPrefix.size()).c_str());
            return 1;
        }
        if (!std::getline(build.file, line) || line != header) {
            std::printf("compare_determinism: FAILED: %s's output does not name the columns "
                        "after its Bullet\n  %s\n  not\n  %s\n",
                        build.name.c_str(), line.c_str(), header.c_str());
            return 1;
        }
    }
    const Build &reference = builds[0];

    long firstTick = 0, lastTick = 0, failures = 0;
    std::string firstListing;
    double farthest = 0;
    long farthestTick = 0;
    std::string farthestBuild;
    std::string lengths; // what is wrong with the outputs' lengths, if anything
    Sha256 path;         // of the first build's pinned values; the others' when they agree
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
        // Each value is " xxxxxxxx" after the tick, as parse() has checked.
        const std::string tickNumber = std::to_string(tick);
        std::string pinned = tickNumber;
        for (int i = 0; i < columnCount; ++i)
            if (!columns[i].drawnRotation)
                pinned += reference.line.substr(tickNumber.size() + 9 * i, 9);
        path.add(pinned + "\n");
        for (std::size_t k = 1; k < builds.size(); ++k) {
            const Build &build = builds[k];
            for (int i = 0; i < columnCount; ++i) {
                const std::uint32_t a = reference.values[i], b = build.values[i];
                if (a == b)
                    continue;
                if (!firstTick)
                    firstTick = tick;
                lastTick = tick;
                ++failures;
                if (tick != firstTick)
                    continue;
                char entry[256];
                std::snprintf(entry, sizeof entry,
                              "  %-25s %s %08" PRIx32 " (% .9g)  %-7s %08" PRIx32 " (% .9g)\n",
                              columns[i].name, reference.name.c_str(), a, value(a),
                              build.name.c_str(), b, value(b));
                firstListing += entry;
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
    std::printf("compare_determinism: %s: every value the same bits at every one of %ld "
                "ticks\n",
                names.c_str(), ticks);

    const std::string digest = path.hex();
    Pin pin;
    std::string error;
    if (!findPin(pins, bullet, ticks, pin, error)) {
        std::printf("compare_determinism: FAILED: %s\n", error.c_str());
        return 1;
    }
    if (!pin.line) {
        std::printf("compare_determinism: unpinned: %s pins no path for Bullet %s over %ld "
                    "ticks; this one is sha256 %s. To pin it:\n"
                    "  echo '%s %ld %s' >>'%s'\n",
                    pins.c_str(), bullet.c_str(), ticks, digest.c_str(), bullet.c_str(), ticks,
                    digest.c_str(), pins.c_str());
    } else if (pin.digest != digest) {
        std::printf(
            "compare_determinism: FAILED: the builds agree with one another, but not with the "
            "path pinned for Bullet %s over %ld ticks:\n"
            "  sha256 %s  pinned (%s line %d)\n"
            "  sha256 %s  %s\n"
            "compare_determinism: every build has moved alike: the scene or the tick in "
            "main.cpp, the compiler or its flags, or Bullet itself (its version, its patches, "
            "how it was built) has changed. If that is meant, pin the new path:\n"
            "  sed -i 's/%s/%s/' '%s'\n",
            bullet.c_str(), ticks, pin.digest.c_str(), pins.c_str(), pin.line, digest.c_str(),
            names.c_str(), pin.digest.c_str(), digest.c_str(), pins.c_str());
        return 1;
    } else {
        std::printf("compare_determinism: the path with Bullet %s over %ld ticks: sha256 %s, as "
                    "pinned (%s line %d)\n",
                    bullet.c_str(), ticks, digest.c_str(), pins.c_str(), pin.line);
    }
    std::printf("compare_determinism: passed\n");
    return 0;
}
