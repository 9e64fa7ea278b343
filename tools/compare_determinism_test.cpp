// SPDX-License-Identifier: MIT
// compare_determinism as the determinism check runs it, on outputs made here: the real tool's
// own output for a run of ticks, copied as the output of each build, with one value changed in
// one of them. Whatever the value, the tick and the build, the comparison must fail and name
// that tick and that value, the drawn rotation's as any other.
#include "determinism_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int ticks = 120; // past the first contact (tick 59), so that the ball also turns
// The columns the pins leave out (every build must still agree on them), written here rather
// than taken from the comparator's own table.
bool drawnRotation(int column)
{
    return std::string(determinism::columns[column].name).rfind("drawn_rotation.", 0) == 0;
}
const char *const buildNames[] = {"linux", "windows", "node"};
constexpr int buildCount = 3;

struct Result {
    int status;
    std::string output;
};

Result run(const std::string &command)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    Result result{-1, {}};
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

// The tool's output for the run, made once: its lines, each tick's at the tick's place, and
// at 0 the two before them, the Bullet's and the column names.
const std::vector<std::string> &realOutput()
{
    static const std::vector<std::string> lines = [] {
        const Result result = run(quoted(DETERMINISM_PATH) + " " + std::to_string(ticks));
        EXPECT_EQ(result.status, 0) << result.output;
        std::vector<std::string> lines;
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        EXPECT_EQ(lines.size(), ticks + 2u);
        if (lines.size() > 1) {
            lines[1] = lines[0] + "\n" + lines[1];
            lines.erase(lines.begin());
        }
        return lines;
    }();
    return lines;
}
// The Bullet's line, and the column names.
std::string bulletLine()
{
    return realOutput()[0].substr(0, realOutput()[0].find('\n'));
}
std::string columnNames()
{
    return realOutput()[0].substr(realOutput()[0].find('\n') + 1);
}

// A folder of this process's own for the outputs, removed at its end. A process killed before
// its end (a timeout, a run stopped) leaves its folder, named with its process id: the next
// folder made removes those whose process is gone.
const char *const folderPrefix = "compare_determinism_test.";
struct Folder {
    std::string path;
    std::vector<std::string> files;
    Folder()
    {
        removeFoldersOfEndedProcesses();
        std::string name =
            "/tmp/" + std::string(folderPrefix) + std::to_string(getpid()) + ".XXXXXX";
        EXPECT_NE(mkdtemp(name.data()), nullptr);
        path = name;
    }
    ~Folder()
    {
        for (const std::string &file : files)
            std::remove(file.c_str());
        rmdir(path.c_str());
    }
    static void removeFoldersOfEndedProcesses()
    {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator("/tmp", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(folderPrefix, 0) != 0)
                continue;
            const char *digits = name.c_str() + std::strlen(folderPrefix);
            char *end = nullptr;
            const long pid = std::strtol(digits, &end, 10);
            // Another user's folder, which this process cannot remove, stays as it is.
            if (end != digits && *end == '.' && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), error);
        }
    }
    std::string file(const std::string &name)
    {
        const std::string file = path + "/" + name;
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
        return file;
    }
};
Folder folder;

// A column's value at a tick, as its 8 hex digits, and the line with it replaced.
std::string cell(const std::string &line, int column)
{
    return line.substr(line.find(' ') + 1 + 9 * column, 8);
}
std::string withCell(std::string line, int column, const std::string &bits)
{
    line.replace(line.find(' ') + 1 + 9 * column, 8, bits);
    return line;
}

std::uint32_t bitsOf(const std::string &hex)
{
    return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}
std::string hexOf(std::uint32_t bits)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", bits);
    return text;
}

// Pins that pin nothing.
std::string noPins()
{
    const std::string path = folder.file("no-pins.txt");
    std::ofstream(path, std::ios::trunc) << "# bullet precision ticks sha256\n";
    return path;
}

// Writes one output a build, each the real one with the given lines replaced, and compares
// them as the check does, against the pins (none, unless given).
Result compare(const std::vector<std::vector<std::pair<int, std::string>>> &changes,
               int tickCount = ticks, const std::string &pins = noPins())
{
    std::string command =
        quoted(COMPARE_PATH) + " --ticks " + std::to_string(tickCount) + " --pins " + quoted(pins);
    for (std::size_t k = 0; k < changes.size(); ++k) {
        std::vector<std::string> lines = realOutput();
        for (const auto &[index, line] : changes[k])
            lines[index] = line;
        const std::string name = k < buildCount ? buildNames[k] : "build" + std::to_string(k);
        const std::string path = folder.file(name + ".txt");
        std::ofstream out(path, std::ios::trunc);
        for (const std::string &line : lines)
            if (line != "\x01") // a line taken out
                out << line << '\n';
        command += " " + name + "=" + quoted(path);
    }
    return run(command);
}

// The outputs of the three builds, the one at position build with line `tick` replaced.
Result compareWithOne(int build, int tick, const std::string &line, int tickCount = ticks)
{
    std::vector<std::vector<std::pair<int, std::string>>> changes(buildCount);
    changes[build].push_back({tick, line});
    return compare(changes, tickCount);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The line of the first tick's listing that names the column, if any.
std::string listingLine(const std::string &output, const std::string &column)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  " + column + " ", 0) == 0)
            return line;
    return "";
}

TEST(CompareDeterminism, TheSameOutputsPass)
{
    const Result result = compare(std::vector<std::vector<std::pair<int, std::string>>>(3));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "the same bits at every one of " + std::to_string(ticks) + " ticks"))
        << result.output;
}

// Every value, at the first, a middle and the last tick, changed in any one build by one bit.
TEST(CompareDeterminism, FailsAtAnyValueAnyTickFromAnyBuild)
{
    for (int column = 0; column < determinism::columnCount; ++column) {
        const std::string name = determinism::columns[column].name;
        for (int tick : {1, ticks / 2, ticks}) {
            const std::string &line = realOutput()[tick];
            const std::uint32_t bits = bitsOf(cell(line, column));
            const std::uint32_t changed = bits ^ 1u;
            for (int build = 0; build < buildCount; ++build) {
                SCOPED_TRACE(name + " at tick " + std::to_string(tick) + " in " +
                             buildNames[build]);
                const Result result =
                    compareWithOne(build, tick, withCell(line, column, hexOf(changed)));
                EXPECT_EQ(result.status, 1) << result.output;
                EXPECT_TRUE(contains(result.output, "the builds first differ at tick " +
                                                        std::to_string(tick) + " "))
                    << result.output;
                // The value, its changed bits and the build: one line if another build
                // differs from the first, one for each other build if the first differs.
                const std::string named = listingLine(result.output, name);
                EXPECT_TRUE(contains(named, hexOf(changed))) << result.output;
                EXPECT_TRUE(contains(named, buildNames[build == 0 ? 1 : build])) << result.output;
                EXPECT_TRUE(contains(result.output, std::to_string(build == 0 ? 2 : 1) +
                                                        " values differ over ticks " +
                                                        std::to_string(tick) + " to " +
                                                        std::to_string(tick)))
                    << result.output;
            }
        }
    }
}

// Bits that are equal as numbers, or that awk would take for equal numbers, in a value of the
// pinned path and in the drawn rotation.
TEST(CompareDeterminism, ComparesBitsNotNumbers)
{
    struct Case {
        const char *first, *other;
    };
    const Case cases[] = {
        {"00000000", "80000000"}, // +0 and -0
        // Fields that awk reads as the same decimal number.
        {"01e00000", "1e000000"}, // 1e0
        {"00000000", "0e000000"}, // 0
        {"00000010", "10e00000"}, // 10
        {"7fc00000", "7fc00001"}, // two NaNs
        {"7fc00000", "7fc00000"}, // the same NaN: the same bits
        {"7f800000", "ff800000"}, // the two infinities
    };
    const int exact = 0, drawn = 15; // position.x, drawn_rotation.column0.x
    ASSERT_TRUE(drawnRotation(drawn));
    for (const Case &c : cases) {
        for (int column : {exact, drawn}) {
            const std::string name = determinism::columns[column].name;
            SCOPED_TRACE(std::string(c.first) + " and " + c.other + " as " + name);
            const int tick = ticks / 2;
            const std::string &line = realOutput()[tick];
            std::vector<std::vector<std::pair<int, std::string>>> changes(2);
            changes[0].push_back({tick, withCell(line, column, c.first)});
            changes[1].push_back({tick, withCell(line, column, c.other)});
            const Result result = compare(changes);
            const bool passes = std::strcmp(c.first, c.other) == 0;
            EXPECT_EQ(result.status, passes ? 0 : 1) << result.output;
            if (!passes) {
                EXPECT_TRUE(contains(listingLine(result.output, name), c.other)) << result.output;
            }
        }
    }
}

// Another platform is another argument: the fourth build is held to the first like the others.
TEST(CompareDeterminism, AnyNumberOfBuilds)
{
    const int tick = ticks;
    const std::string &line = realOutput()[tick];
    std::vector<std::vector<std::pair<int, std::string>>> changes(4);
    changes[3].push_back({tick, withCell(line, 29, hexOf(bitsOf(cell(line, 29)) ^ 1u))});
    const Result result = compare(changes);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_TRUE(contains(listingLine(result.output, "angular_velocity.z"), "build3"))
        << result.output;
}

TEST(CompareDeterminism, FailsOnOutputsNotOfTheRunAsked)
{
    const std::string &last = realOutput()[ticks];
    const std::string &middle = realOutput()[ticks / 2];
    struct Case {
        const char *what;
        int build, tick;
        std::string line;
        std::string message;
        int tickCount = ticks;
    };
    const Case cases[] = {
        {"the last tick missing in one", 2, ticks, "\x01",
         "node's output ends after tick 119, short of 120"},
        {"the last tick missing in the first", 0, ticks, "\x01",
         "linux's output ends after tick 119, short of 120"},
        {"every output a tick short", 0, 0, realOutput()[0],
         "linux's output ends after tick 120, short of 121", ticks + 1},
        {"every output a tick too long", 0, 0, realOutput()[0],
         "linux's output goes on after tick 119", ticks - 1},
        {"one output a tick too long", 1, ticks, last + "\n" + last,
         "windows's output goes on after tick 120"},
        {"a value left out", 1, ticks / 2, middle.substr(0, middle.size() - 9),
         "windows's output is malformed at tick 60"},
        {"a value too many", 1, ticks / 2, middle + " 00000000",
         "windows's output is malformed at tick 60"},
        {"a tick numbered wrong", 1, ticks, "119" + last.substr(3),
         "windows's output is malformed at tick 120"},
        {"a value in capitals", 2, ticks / 2, withCell(middle, 3, "3F800000"),
         "node's output is malformed at tick 60"},
        {"a value in decimal", 2, ticks / 2, withCell(middle, 3, "   1.000"),
         "node's output is malformed at tick 60"},
        {"other columns", 1, 0, bulletLine() + "\n# tick position.x",
         "windows's output does not name the columns after its Bullet"},
        {"no Bullet named", 2, 0, columnNames(), "node's output does not begin with its Bullet"},
        {"another Bullet in one", 2, 0, "# bullet 9.99 single\n" + columnNames(),
         "the builds are of different Bullets: linux's " + bulletLine().substr(9) +
             ", node's 9.99 single"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = compareWithOne(c.build, c.tick, c.line, c.tickCount);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "FAILED: " + c.message)) << result.output;
    }
}

// The real output with lines replaced, written to a file of the folder.
std::string written(const std::string &name,
                    const std::vector<std::pair<int, std::string>> &changes)
{
    std::vector<std::string> lines = realOutput();
    for (const auto &[index, line] : changes)
        lines[index] = line;
    const std::string path = folder.file(name);
    std::ofstream out(path, std::ios::trunc);
    for (const std::string &line : lines)
        out << line << '\n';
    return path;
}

// The digest of a run's path, made by hand as the pins file says.
std::string digestByHand(const std::string &file)
{
    const Result result =
        run("grep -v '^#' " + quoted(file) + " | cut -d' ' -f1-16,26-31 | sha256sum");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output.substr(0, 64);
}

// The line of the output that starts with the text, without its first two spaces.
std::string lineStarting(const std::string &output, const std::string &start)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  " + start, 0) == 0)
            return line.substr(2);
    return "";
}

std::string capitals(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The path the builds agree on, held to its pin: as pinned it passes; moved alike in every build,
// as a changed scene or compiler flag moves it, it fails with the command that pins the new
// path; a Bullet, or a number of ticks, with no pin passes unpinned, with the command that pins
// it. Either command, run, makes the next comparison pass as pinned.
TEST(CompareDeterminism, HoldsTheAgreedPathToItsPin)
{
    const std::string bullet = bulletLine().substr(9); // "3.24 single"
    const std::string real = digestByHand(written("real.txt", {}));
    // The ball dropped from a float higher: position.y at tick 1.
    const std::pair<int, std::string> higher{
        1, withCell(realOutput()[1], 1, hexOf(bitsOf(cell(realOutput()[1], 1)) + 1))};
    const std::string moved = digestByHand(written("moved.txt", {higher}));
    // The pins leave the drawn rotation out (determinism_format.h says why).
    const std::string &middle = realOutput()[ticks / 2];
    const std::pair<int, std::string> drawnTurned{
        ticks / 2, withCell(middle, 15, hexOf(bitsOf(cell(middle, 15)) ^ 0x00400000u))};
    const std::pair<int, std::string> otherBullet{0, "# bullet 9.99 single\n" + columnNames()};
    const std::string pinned = bullet + " " + std::to_string(ticks) + " " + real + "\n";
    const std::string pinsFile = folder.file("pins.txt");
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::string>> inEveryBuild;
        std::string pins;
        int status;
        std::vector<std::string> messages;
        const char *command; // in the output, that pins the path
    };
    const Case cases[] = {
        {"the path as pinned",
         {},
         "# bullet precision ticks sha256\n\n9.99 single 120 " + moved + "\n" + bullet + " 20000 " +
             moved + "\n" + pinned,
         0,
         {"the path with Bullet " + bullet + " over 120 ticks: sha256 " + real + ", as pinned (" +
          pinsFile + " line 5)"},
         nullptr},
        {"the drawn rotation turned alike in every build",
         {drawnTurned},
         pinned,
         0,
         {"sha256 " + real + ", as pinned"},
         nullptr},
        {"the ball moved alike in every build",
         {higher},
         pinned,
         1,
         {"FAILED: the builds agree with one another, but not with the path pinned for Bullet " +
              bullet + " over 120 ticks:\n  sha256 " + real + "  pinned (" + pinsFile +
              " line 1)\n  sha256 " + moved + "  linux, windows, node\n",
          "every build has moved alike: the scene or the tick in main.cpp",
          "sed -i 's/" + real + "/" + moved + "/' '" + pinsFile + "'"},
         "sed -i "},
        {"another Bullet",
         {otherBullet},
         pinned,
         0,
         {"unpinned: " + pinsFile +
              " pins no path for Bullet 9.99 single over 120 ticks; this "
              "one is sha256 " +
              real,
          "echo '9.99 single 120 " + real + "' >>'" + pinsFile + "'", "passed"},
         "echo "},
        {"another number of ticks",
         {},
         bullet + " 20000 " + real + "\n",
         0,
         {"unpinned: " + pinsFile + " pins no path for Bullet " + bullet + " over 120 ticks"},
         "echo "},
        {"a pin that is not a digest",
         {},
         bullet + " 120 " + real.substr(1) + "\n",
         1,
         {"FAILED: " + pinsFile + " line 1 is not VERSION PRECISION TICKS SHA256"},
         nullptr},
        {"a pin in capitals",
         {},
         bullet + " 120 " + capitals(real) + "\n",
         1,
         {"FAILED: " + pinsFile + " line 1 is not VERSION PRECISION TICKS SHA256"},
         nullptr},
        {"a path pinned twice",
         {},
         pinned + pinned,
         1,
         {"FAILED: " + pinsFile + " pins " + bullet + " over 120 ticks twice, on lines 1 and 2"},
         nullptr},
        {"no pins", {}, "", 1, {"FAILED: the pins " + pinsFile + "-none cannot be read"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(pinsFile, std::ios::trunc) << c.pins;
        const std::string pins = c.pins.empty() ? pinsFile + "-none" : pinsFile;
        const std::vector<std::vector<std::pair<int, std::string>>> changes(buildCount,
                                                                            c.inEveryBuild);
        const Result result = compare(changes, ticks, pins);
        EXPECT_EQ(result.status, c.status) << result.output;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(result.output, message)) << message << "\n" << result.output;
        if (!c.command)
            continue;
        const std::string command = lineStarting(result.output, c.command);
        ASSERT_FALSE(command.empty()) << result.output;
        EXPECT_EQ(run(command).status, 0) << command;
        const Result again = compare(changes, ticks, pins);
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_TRUE(contains(again.output, ", as pinned (")) << again.output;
    }
}

// The check's own run, on this build, against the pins in the tree: its Bullet's path as
// pinned, or, for a Bullet the tree has no pin for, unpinned; never another path.
TEST(CompareDeterminism, TheRealRunIsAsPinned)
{
    const std::string output = folder.file("linux-check.txt");
    const Result tool = run(quoted(DETERMINISM_PATH) + " " + std::to_string(DETERMINISM_TICKS) +
                            " >" + quoted(output));
    ASSERT_EQ(tool.status, 0) << tool.output;
    const Result result =
        run(quoted(COMPARE_PATH) + " --ticks " + std::to_string(DETERMINISM_TICKS) + " --pins " +
            quoted(PINS_PATH) + " linux=" + quoted(output) + " again=" + quoted(output));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output, ", as pinned (") || contains(result.output, "unpinned: "))
        << result.output;
}

TEST(CompareDeterminism, RefusesCommandLinesWithNothingToCompare)
{
    const std::string compare = quoted(COMPARE_PATH);
    const std::string file = " linux=" + quoted(DETERMINISM_PATH);
    const std::string pins = " --pins " + quoted(noPins());
    for (const std::string &arguments :
         {std::string(), " --ticks 10" + pins + file, pins + file + file,
          " --ticks 0" + pins + file + file, " --ticks 10" + pins + " linux" + file,
          " --ticks 10" + pins + " =x" + file, " --ticks 10" + file + file}) {
        SCOPED_TRACE(arguments);
        const Result result = run(compare + arguments);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_TRUE(contains(result.output, "usage: compare_determinism")) << result.output;
    }
}

// A case killed in the middle leaves its folder with its outputs; the next process's folder
// takes it away, and no folder of a running one.
TEST(CompareDeterminism, LeavesNoFolderOfAnEndedProcessBehind)
{
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Folder ended;
        std::ofstream(ended.file("linux.txt")) << bulletLine();
        const std::string path = ended.path + "\n";
        if (write(toParent[1], path.data(), path.size()) != ssize_t(path.size()))
            _exit(1);
        raise(SIGKILL);
    }
    close(toParent[1]);
    std::string left;
    char c;
    while (read(toParent[0], &c, 1) == 1 && c != '\n')
        left += c;
    close(toParent[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_FALSE(left.empty()) << "the ended process made no folder";
    ASSERT_TRUE(std::filesystem::exists(left + "/linux.txt")) << left;

    const Folder next;
    EXPECT_FALSE(std::filesystem::exists(left)) << left << " is left behind";
    EXPECT_TRUE(std::filesystem::exists(folder.path)) << "the running process's own folder";
    EXPECT_TRUE(std::filesystem::exists(next.path));
}

} // namespace
