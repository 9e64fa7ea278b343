// SPDX-License-Identifier: MIT
// The Windows build read back as Windows reads the file (pe_file.h): the loader's headers, the
// manifest it starts the program with, the version information Explorer shows, and the icon
// freeglut loads by name for its window.
//
// Each test reads two files: the program, and the stand-in program that tests/windows-resources
// builds with windows/ and another version, so that a resource that does not follow the
// project's version shows even where it says the same as the program's.
#include "pe_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

struct Build {
    const char *name, *path, *version, *description;
};

void PrintTo(const Build &build, std::ostream *out)
{
    *out << build.name;
}

const Build builds[] = {
    {"Program", PROGRAM_PATH, PROJECT_VERSION, PROJECT_DESCRIPTION},
    {"StandIn", STAND_IN_PATH, STAND_IN_VERSION, STAND_IN_DESCRIPTION},
};

// The version as major, minor, patch.
std::vector<unsigned> versionParts(const std::string &version)
{
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    EXPECT_EQ(std::sscanf(version.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end), 3)
        << "not a version of three numbers: " << version;
    return {major, minor, patch};
}

constexpr uint16_t rtIcon = 3, rtGroupIcon = 14, rtVersion = 16, rtManifest = 24;

class WindowsExe : public ::testing::TestWithParam<Build>
{
  protected:
    void SetUp() override
    {
        try {
            file = std::make_unique<PeFile>(readPeFile(GetParam().path));
        } catch (const std::exception &e) {
            FAIL() << GetParam().path << ": " << e.what();
        }
        exe = file.get();
        version = GetParam().version;
        description = GetParam().description;
    }
    std::unique_ptr<PeFile> file;
    const PeFile *exe = nullptr;
    std::string version, description;
};

TEST_P(WindowsExe, IsAStrippedGuiProgramFor64BitWindowsWithoutALinkTime)
{
    EXPECT_EQ(exe->machine, 0x8664) << "not for x86-64";
    EXPECT_TRUE(exe->pe32Plus);
    EXPECT_EQ(exe->subsystem, 2) << "not the GUI subsystem: a console would open beside the window";
    // GNU ld writes 0 with --no-insert-timestamp.
    EXPECT_EQ(exe->timeDateStamp, 0u) << "the link time is in the header: no two builds are alike";
    EXPECT_EQ(exe->symbolCount, 0u) << "not stripped";
    EXPECT_EQ(exe->symbolTableOffset, 0u) << "not stripped";
}

// Windows starts an .exe with the manifest of id 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID); one it
// cannot parse stops the program before it starts ("side-by-side configuration is incorrect").
TEST_P(WindowsExe, CarriesAManifestWindowsLoadsThatLeavesScalingToWindows)
{
    const std::vector<const Resource *> manifests = exe->find(rtManifest);
    ASSERT_EQ(manifests.size(), 1u) << "one manifest";
    ASSERT_FALSE(manifests[0]->name.named);
    ASSERT_EQ(manifests[0]->name.number, 1) << "Windows reads an .exe's manifest from id 1 only";
    Manifest manifest;
    try {
        manifest = parseManifest(manifests[0]->data, exe->machine);
    } catch (const std::exception &e) {
        FAIL() << "Windows would refuse this manifest: " << e.what() << "\n" << manifests[0]->data;
    }
    EXPECT_EQ(manifest.identityName, "BouncingBall");
    EXPECT_EQ(manifest.identityVersion, version + ".0");
    EXPECT_EQ(manifest.executionLevel, "asInvoker") << "it must not ask for administrator rights";
    // Windows 7, 8, 8.1, and 10 and 11: each runs it as itself, not in a compatibility mode.
    const std::set<std::string> supported(manifest.supportedOS.begin(), manifest.supportedOS.end());
    EXPECT_EQ(supported, (std::set<std::string>{"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));
    // Declared DPI-aware, the 400 x 400 window would be tiny on a high-DPI screen.
    EXPECT_FALSE(manifest.dpiSetting);
}

// What Explorer's Details tab shows: the numbers of VS_FIXEDFILEINFO and the strings of the
// table that VarFileInfo\Translation names.
TEST_P(WindowsExe, CarriesVersionInformationOfTheProjectsVersion)
{
    const std::vector<const Resource *> versions = exe->find(rtVersion);
    ASSERT_EQ(versions.size(), 1u) << "one version resource";
    EXPECT_EQ(versions[0]->name.number, 1) << "VS_VERSION_INFO";
    VersionNode root;
    try {
        root = parseVersionInfo(versions[0]->data);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }

    const FixedFileInfo fixed = fixedFileInfo(root);
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.structVersion, 0x00010000u);
    const std::vector<unsigned> parts = versionParts(version);
    const uint32_t ms = parts[0] << 16 | parts[1], ls = parts[2] << 16;
    EXPECT_EQ(fixed.fileVersionMS, ms) << "FILEVERSION's first two numbers";
    EXPECT_EQ(fixed.fileVersionLS, ls) << "FILEVERSION's last two numbers";
    EXPECT_EQ(fixed.productVersionMS, ms) << "PRODUCTVERSION's first two numbers";
    EXPECT_EQ(fixed.productVersionLS, ls) << "PRODUCTVERSION's last two numbers";
    EXPECT_EQ(fixed.fileFlags & fixed.fileFlagsMask, 0u) << "marked debug, pre-release or patched";
    EXPECT_EQ(fixed.fileOS, 0x00040004u) << "VOS_NT_WINDOWS32";
    EXPECT_EQ(fixed.fileType, 1u) << "VFT_APP";

    const VersionNode *var = root.child("VarFileInfo");
    const VersionNode *translation = var ? var->child("Translation") : nullptr;
    ASSERT_NE(translation, nullptr) << "no VarFileInfo\\Translation";
    ASSERT_EQ(translation->type, 0);
    ASSERT_EQ(translation->value.size(), 4u) << "one language and code page";
    const auto word = [&](size_t at) {
        return unsigned(uint8_t(translation->value[at])) |
               unsigned(uint8_t(translation->value[at + 1])) << 8;
    };
    EXPECT_EQ(word(0), 0x409u) << "U.S. English";
    EXPECT_EQ(word(2), 1200u) << "Unicode";
    char tableKey[9];
    std::snprintf(tableKey, sizeof tableKey, "%04X%04X", word(0), word(2));

    const VersionNode *strings = root.child("StringFileInfo");
    ASSERT_NE(strings, nullptr) << "no StringFileInfo";
    ASSERT_EQ(strings->children.size(), 1u) << "one string table";
    const VersionNode &table = strings->children[0];
    ASSERT_EQ(table.key, tableKey) << "the string table is not the one Translation names";
    struct Entry {
        const char *key;
        std::string value;
    };
    for (const Entry &entry :
         {Entry{"ProductName", "Bouncing ball"}, Entry{"ProductVersion", version},
          Entry{"FileVersion", version}, Entry{"FileDescription", description},
          Entry{"InternalName", "bouncing-ball"}, Entry{"OriginalFilename", "bouncing-ball.exe"}}) {
        const VersionNode *string = table.child(entry.key);
        ASSERT_NE(string, nullptr) << entry.key;
        EXPECT_EQ(string->type, 1) << entry.key << " is not text";
        EXPECT_EQ(string->value, entry.value) << entry.key;
    }
    const VersionNode *copyright = table.child("LegalCopyright");
    ASSERT_NE(copyright, nullptr);
    EXPECT_NE(copyright->value.find("MIT licence"), std::string::npos);
}

// freeglut registers its window class with LoadIcon(instance, "GLUT_ICON"): the icon group of
// that name, whose entries name RT_ICON resources by id. Explorer shows the file's first group.
TEST_P(WindowsExe, CarriesFreeglutsWindowIconInFourSizes)
{
    const std::vector<const Resource *> groups = exe->find(rtGroupIcon);
    ASSERT_FALSE(groups.empty()) << "no icon";
    const Resource *group = exe->find(rtGroupIcon, "GLUT_ICON");
    ASSERT_NE(group, nullptr) << "no icon group GLUT_ICON, so freeglut's windows get Windows' own";
    EXPECT_EQ(groups[0], group) << "Explorer shows another icon than the window's";

    std::vector<IconEntry> entries;
    try {
        entries = parseIconDirectory(group->data, true);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    const std::vector<IconImage> source = readIcoFile(ICON_PATH);
    std::set<int> sizes;
    for (const IconEntry &entry : entries) {
        SCOPED_TRACE(std::to_string(entry.width) + " pixels");
        const Resource *icon = exe->find(rtIcon, uint16_t(entry.offsetOrId));
        ASSERT_NE(icon, nullptr) << "the group names icon " << entry.offsetOrId
                                 << ", which is not there";
        EXPECT_EQ(icon->data.size(), entry.bytes);
        IconImage image;
        try {
            image = describeIconImage(icon->data);
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(image.width, entry.width);
        EXPECT_EQ(image.height, entry.height);
        EXPECT_EQ(image.bitCount, entry.bitCount);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.width, entry.height);
        sizes.insert(entry.width);
        bool inSource = false;
        for (const IconImage &original : source)
            inSource |= original.data == icon->data;
        EXPECT_TRUE(inSource) << "not an image of windows/bouncing-ball.ico";
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsExe, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<Build> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
