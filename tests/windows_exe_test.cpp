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
#include <stdexcept>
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

// A damaged .exe is refused with the rule it breaks, never read past its end nor taken as
// well-formed: each case damages the stand-in program's bytes at one field of its headers.
struct Damage {
    const char *what, *expected; // the reason's words
    void (*apply)(std::string &bytes);
};

uint32_t u32At(const std::string &bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(bytes.at(offset + size_t(i)));
    return value;
}
void putU32(std::string &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + size_t(i)) = char(value >> (8 * i));
}
// Where the headers are, from the file's own fields.
size_t peAt(const std::string &bytes)
{
    return u32At(bytes, 0x3c);
}
size_t optionalAt(const std::string &bytes)
{
    return peAt(bytes) + 24;
}
size_t directoriesAt(const std::string &bytes)
{
    const bool pe32Plus = uint8_t(bytes.at(optionalAt(bytes) + 1)) == 2; // magic 0x20b
    return optionalAt(bytes) + (pe32Plus ? 108 : 92);
}
size_t sectionsAt(const std::string &bytes)
{
    const size_t optionalSize =
        uint8_t(bytes.at(peAt(bytes) + 20)) | size_t(uint8_t(bytes.at(peAt(bytes) + 21))) << 8;
    return optionalAt(bytes) + optionalSize;
}
// The resource directory's RVA is data directory 2's first field.
size_t resourceRvaAt(const std::string &bytes)
{
    return directoriesAt(bytes) + 4 + 8 * 2;
}

// The file offset of the resource tree's root directory, through the section that holds it.
size_t resourceRootAt(const std::string &bytes)
{
    const uint32_t rva = u32At(bytes, resourceRvaAt(bytes));
    for (size_t s = sectionsAt(bytes);; s += 40)
        if (const uint32_t va = u32At(bytes, s + 12); rva >= va && rva - va < u32At(bytes, s + 8))
            return u32At(bytes, s + 20) + (rva - va);
}

const Damage damages[] = {
    {"NoMzSignature", "no MZ signature", [](std::string &b) { b[0] = 'X'; }},
    {"PeHeaderPastTheEnd", "run past its end",
     [](std::string &b) { putU32(b, 0x3c, uint32_t(b.size()) - 2); }},
    {"NoPeSignature", "no PE signature", [](std::string &b) { b.at(peAt(b) + 1) = 'F'; }},
    {"UnknownOptionalHeader", "neither PE32 nor PE32+",
     [](std::string &b) { b.at(optionalAt(b) + 1) = 0x7; }},
    {"DataDirectoriesPastTheHeader", "data directories run past",
     [](std::string &b) { putU32(b, directoriesAt(b), 0xffffffffu); }},
    {"SectionPastTheEnd", "run past its end",
     [](std::string &b) { putU32(b, sectionsAt(b) + 16, uint32_t(b.size())); }},
    {"ResourcesInNoSection", "is in no section",
     [](std::string &b) { putU32(b, resourceRvaAt(b), 0x7fff0000u); }},
    {"ResourceEntriesPastTheSection", "runs past the resource section",
     [](std::string &b) {
         // One entry more than the rest of the section holds, in the root's count of numbered
         // entries: a count that alone fits in the section.
         const size_t root = resourceRootAt(b);
         const unsigned named = uint8_t(b.at(root + 12)) | unsigned(uint8_t(b.at(root + 13))) << 8;
         const unsigned numbered = (u32At(b, resourceRvaAt(b) + 4) - 16) / 8 + 1 - named;
         b.at(root + 14) = char(numbered), b.at(root + 15) = char(numbered >> 8);
     }},
};

void PrintTo(const Damage &damage, std::ostream *out)
{
    *out << damage.what;
}

class DamagedExe : public ::testing::TestWithParam<Damage>
{
};

std::string standInBytes()
{
    std::FILE *file = std::fopen(STAND_IN_PATH, "rb");
    EXPECT_NE(file, nullptr) << STAND_IN_PATH;
    std::string bytes;
    if (!file)
        return bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

TEST_P(DamagedExe, IsRefusedWithTheRuleItBreaks)
{
    std::string bytes = standInBytes();
    ASSERT_NO_THROW(parsePeFile(bytes)) << "the stand-in itself is not read";
    GetParam().apply(bytes);
    try {
        parsePeFile(bytes);
        ADD_FAILURE() << "read as well-formed";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos)
            << "refused for another reason: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DamagedExe, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                             return std::string(info.param.what);
                         });

// Cut short anywhere, the file is refused: every header and section is checked against its end.
TEST(DamagedExe, CutShortAnywhereIsRefused)
{
    const std::string bytes = standInBytes();
    ASSERT_FALSE(bytes.empty());
    std::vector<size_t> lengths;
    for (size_t length = 0; length < 1024 && length < bytes.size(); ++length)
        lengths.push_back(length);
    for (size_t length = 1024; length < bytes.size(); length += 509)
        lengths.push_back(length);
    lengths.push_back(bytes.size() - 1);
    for (size_t length : lengths)
        EXPECT_THROW(parsePeFile(bytes.substr(0, length)), std::runtime_error)
            << "read whole when cut to " << length << " of " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsExe, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<Build> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
