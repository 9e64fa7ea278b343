// SPDX-License-Identifier: MIT
// The Windows build as Explorer and the loader see the file, read back with binutils' objdump
// and icoutils' wrestool and icotool: a GUI program (no console window), freeglut's window
// icon in all four sizes, version information, a manifest, and a stripped file without a link
// time, so that two builds are the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

// What the shell command writes to standard output; fails the test if it does not end with
// status 0.
std::string outputOf(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe)
        return "";
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

std::string resource(const std::string &type, const std::string &name)
{
    return outputOf(quoted(WRESTOOL_PATH) + " -x --raw --type=" + type + " --name=" + name + " " +
                    quoted(PROGRAM_PATH));
}

// A version resource's strings are UTF-16; its keys and values here are ASCII.
std::string narrowed(const std::string &utf16)
{
    std::string text;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2)
        text += utf16[i + 1] == 0 ? utf16[i] : '?';
    return text;
}

// The value of a StringFileInfo entry: the key, its terminating NUL and padding NULs, then
// the value up to its NUL. Empty if the key is not there.
std::string versionString(const std::string &info, const std::string &key)
{
    size_t at = info.find(key + '\0');
    if (at == std::string::npos)
        return "";
    at = info.find_first_not_of('\0', at + key.size());
    return at == std::string::npos ? "" : info.substr(at, info.find('\0', at) - at);
}

TEST(WindowsExe, IsAStrippedGuiProgramWithoutALinkTime)
{
    const std::string headers = outputOf(quoted(OBJDUMP_PATH) + " -p " + quoted(PROGRAM_PATH));
    EXPECT_NE(headers.find("Subsystem\t\t00000002\t(Windows GUI)"), std::string::npos)
        << "not the GUI subsystem: a console would open beside the window";
    // GNU ld writes 0 with --no-insert-timestamp.
    EXPECT_NE(headers.find("Time/Date\t\tThu Jan  1 00:00:00 1970"), std::string::npos)
        << "the link time is in the header, so no two builds are the same bytes";
    const std::string symbols = outputOf(quoted(OBJDUMP_PATH) + " -t " + quoted(PROGRAM_PATH));
    EXPECT_NE(symbols.find("no symbols"), std::string::npos) << "not stripped";
}

TEST(WindowsExe, CarriesFreeglutsWindowIconInFourSizes)
{
    // wrestool rebuilds an .ico file from the icon group that freeglut loads by name.
    char icoPath[] = "/tmp/bouncing-ball-icon-XXXXXX";
    const int fd = mkstemp(icoPath);
    ASSERT_GE(fd, 0);
    close(fd);
    outputOf(quoted(WRESTOOL_PATH) + " -x --type=14 --name=GLUT_ICON -o " + icoPath + " " +
             quoted(PROGRAM_PATH));
    const std::string sizes = outputOf(quoted(ICOTOOL_PATH) + " -l " + icoPath);
    unlink(icoPath);
    for (const char *size : {"--width=16 --height=16", "--width=32 --height=32",
                             "--width=48 --height=48", "--width=256 --height=256"})
        EXPECT_NE(sizes.find(size), std::string::npos) << size << " is missing from\n" << sizes;
}

TEST(WindowsExe, CarriesVersionInformation)
{
    const std::string info = narrowed(resource("16", "1"));
    struct Entry {
        const char *key, *value;
    };
    for (const Entry &entry :
         {Entry{"ProductName", "Bouncing ball"}, Entry{"ProductVersion", PROJECT_VERSION},
          Entry{"FileVersion", PROJECT_VERSION}, Entry{"FileDescription", PROJECT_DESCRIPTION},
          Entry{"OriginalFilename", "bouncing-ball.exe"}})
        EXPECT_EQ(versionString(info, entry.key), entry.value) << entry.key;
    EXPECT_NE(versionString(info, "LegalCopyright").find("MIT licence"), std::string::npos);
}

TEST(WindowsExe, CarriesAManifestThatLeavesScalingToWindows)
{
    const std::string manifest = resource("24", "1");
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << "Windows 10 and 11 not named as supported";
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    // Declared DPI-aware, the 400 x 400 window would be tiny on a high-DPI screen.
    EXPECT_EQ(manifest.find("<dpiAware"), std::string::npos);
    EXPECT_EQ(manifest.find("<dpiAwareness"), std::string::npos);
}

} // namespace
