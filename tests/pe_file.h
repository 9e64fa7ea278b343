// SPDX-License-Identifier: MIT
// A Windows executable read as the loader and Explorer read it: the PE headers, the section
// table and the resource tree, each offset and size checked against the file; and the formats
// of the resources the program carries (version information, icons, the manifest), checked by
// the rules Windows applies to them. Each reader throws std::runtime_error naming the first
// rule the file breaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A resource type or name: a number, or a string (stored upper-case by resource compilers and
// looked up without regard to case).
struct ResourceId {
    bool named = false;
    uint16_t number = 0;
    std::string name; // ASCII; any other character as '?'
};

struct Resource {
    ResourceId type, name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
};

struct Section {
    std::string name;
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct PeFile {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t timeDateStamp = 0;
    uint32_t symbolTableOffset = 0, symbolCount = 0;
    bool pe32Plus = false;
    uint16_t subsystem = 0;
    std::vector<Section> sections;
    std::vector<Resource> resources; // every leaf of the resource tree, in the tree's order

    // The resources of this type (a number, or a name such as "GLUT_ICON" compared as Windows
    // compares them, regardless of case) and name.
    std::vector<const Resource *> find(uint16_t type) const;
    const Resource *find(uint16_t type, uint16_t name) const;
    const Resource *find(uint16_t type, const std::string &name) const;
};

// Reads the file at path; throws std::runtime_error if it is not a well-formed PE file.
PeFile readPeFile(const std::string &path);
PeFile parsePeFile(const std::string &bytes);

// A node of a version resource (VS_VERSIONINFO, StringFileInfo, a string table, a String, Var).
struct VersionNode {
    std::string key;
    uint16_t type = 0;        // 1: text, 0: binary
    uint16_t valueLength = 0; // as stored: bytes for binary values, characters for text
    std::string value;        // binary: its bytes; text: ASCII, without its NUL
    std::vector<VersionNode> children;
    const VersionNode *child(const std::string &key) const;
};

// An RT_VERSION resource's tree, every length, key and 32-bit boundary checked.
VersionNode parseVersionInfo(const std::string &data);

struct FixedFileInfo {
    uint32_t signature, structVersion;
    uint32_t fileVersionMS, fileVersionLS, productVersionMS, productVersionLS;
    uint32_t fileFlagsMask, fileFlags, fileOS, fileType, fileSubtype;
};
FixedFileInfo fixedFileInfo(const VersionNode &root);

// One image of an icon: in an .ico file or an RT_ICON resource, a PNG or a DIB (BITMAPINFOHEADER,
// twice the height for the colour bits and the mask).
struct IconImage {
    int width = 0, height = 0, bitCount = 0;
    bool png = false;
    std::string data;
    // Each pixel as 0xAARRGGBB, top row first (32-bit DIBs only).
    std::vector<uint32_t> argb() const;
};

// The size and depth an image's own header states.
IconImage describeIconImage(const std::string &data);

struct IconEntry {
    int width, height, colourCount, planes, bitCount;
    uint32_t bytes;
    uint32_t offsetOrId; // in an .ico, the image's offset; in an RT_GROUP_ICON, its RT_ICON id
};

// An .ico file's directory (the file's bytes), or an RT_GROUP_ICON resource's.
std::vector<IconEntry> parseIconDirectory(const std::string &data, bool group);

// The images of an .ico file, checked against its directory.
std::vector<IconImage> readIcoFile(const std::string &path);

// An RT_MANIFEST resource checked as Windows' side-by-side loader checks an application
// manifest: well-formed XML in the encoding it declares, an assembly element of the asm.v1
// namespace with manifestVersion 1.0, an assemblyIdentity (if any) of a four-part version and
// of the .exe's processor (machine), known execution levels and supported-OS ids.
struct Manifest {
    std::string identityVersion, identityName, processorArchitecture;
    std::string executionLevel;
    std::vector<std::string> supportedOS; // the ids, as written
    bool dpiSetting = false;              // dpiAware or dpiAwareness anywhere
};
Manifest parseManifest(const std::string &data, uint16_t machine);
