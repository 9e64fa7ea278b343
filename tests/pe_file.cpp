// SPDX-License-Identifier: MIT
#include "pe_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace
{

// Marked noreturn so that functions such as offsetOf can end in a call to it without returning a
// value.
[[noreturn]] void fail(const std::string &why)
{
    throw std::runtime_error(why);
}

std::string hex(uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Little-endian reads, each checked against the end of the bytes.
struct Reader {
    // Held by reference, so the string must outlive the Reader; the parsers build one over their
    // own argument or local and drop it on return.
    const std::string &bytes;
    std::string what; // named in errors

    void need(size_t offset, size_t size) const
    {
        // The size is compared with what remains after offset, because offset + size could wrap
        // round. The first test keeps the subtraction from going below zero. With 10 bytes, 4 at
        // offset 8 fail (4 > 2) and 2 at offset 8 pass.
        if (offset > bytes.size() || size > bytes.size() - offset)
            fail(what + ": " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                 " run past its end (" + std::to_string(bytes.size()) + " bytes)");
    }
    uint8_t u8(size_t offset) const
    {
        need(offset, 1);
        return uint8_t(bytes[offset]);
    }
    uint16_t u16(size_t offset) const
    {
        need(offset, 2);
        // Each char goes through uint8_t first: where char is signed, a byte such as 0xff would
        // otherwise widen to a negative int and set the high bits of the result.
        return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
    }
    uint32_t u32(size_t offset) const
    {
        // Two checked 16-bit reads, low half first, so the bytes 78 56 34 12 give 0x12345678. An
        // offset may be unaligned.
        return u16(offset) | uint32_t(u16(offset + 2)) << 16;
    }
    int32_t s32(size_t offset) const
    {
        return int32_t(u32(offset));
    }
    std::string slice(size_t offset, size_t size) const
    {
        need(offset, size);
        return bytes.substr(offset, size);
    }
};

std::string readFile(const std::string &path)
{
    // Binary mode keeps a Windows build from translating line ends, which would shift the offsets
    // the parsers rely on.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

char ascii(uint16_t c)
{
    // One character comes out for each 16-bit unit, so control characters and anything beyond
    // ASCII are replaced rather than dropped, and lengths still match.
    return c >= 0x20 && c < 0x7f ? char(c) : '?';
}

std::string upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string describe(const ResourceId &id)
{
    // The quotes tell a resource named "5" from the resource numbered 5 in error messages.
    return id.named ? "\"" + id.name + "\"" : std::to_string(id.number);
}

} // namespace

// --- PE headers and sections ----------------------------------------------------------------

PeFile readPeFile(const std::string &path)
{
    // The temporary string may go once parsing ends: the names and data in the PeFile are copies,
    // not views into it.
    return parsePeFile(readFile(path));
}

namespace
{

// Walks the three-level resource tree by recursion and appends the leaves to out. Two kinds of
// address meet here: directory, name and data-entry offsets count from the start of the resource
// section and go through at, while the data itself is given by RVA and goes through offsetOf.
struct ResourceWalk {
    const Reader &file;
    const PeFile &pe;
    uint32_t rsrcRva, rsrcSize;
    size_t rsrcOffset;
    std::vector<Resource> &out;

    // The file offset of size bytes at this RVA, inside the raw data of one section.
    size_t offsetOf(uint32_t rva, uint32_t size) const
    {
        for (const Section &s : pe.sections)
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize) {
                // The address must lie in the section's memory range, and the bytes also within
                // its raw data, since a section may be larger in memory than in the file. For a
                // section at 0x3000 with raw offset 0x1800, RVA 0x3010 gives file offset 0x1810.
                const uint32_t into = rva - s.virtualAddress;
                if (into > s.rawSize || size > s.rawSize - into)
                    fail("resource data at RVA " + hex(rva) + " (" + std::to_string(size) +
                         " bytes) is not all in the file's bytes of section " + s.name);
                return s.rawOffset + into;
            }
        fail("resource data at RVA " + hex(rva) + " is in no section");
    }

    // An offset within the resource section, as directory entries give them.
    size_t at(uint32_t offset, uint32_t size, const char *what) const
    {
        // Subtracting after the first comparison avoids wrapping, as in Reader::need. The whole
        // section was found in the file by offsetOf before the walk, so an offset that passes here
        // is also inside the file.
        if (offset > rsrcSize || size > rsrcSize - offset)
            fail(std::string(what) + " at " + hex(offset) + " runs past the resource section");
        return rsrcOffset + offset;
    }

    ResourceId idOf(uint32_t field) const
    {
        ResourceId id;
        // The high bit marks a name; the other 31 bits are the offset of a 16-bit character count
        // followed by that many UTF-16 units, with no NUL. Without the bit, the field is the
        // number itself.
        if (field & 0x80000000u) {
            id.named = true;
            const size_t name = at(field & 0x7fffffffu, 2, "a resource name");
            const uint16_t length = file.u16(name);
            // The count has to be read before the length of the text is known, hence a second
            // check: a count of 3 needs 6 more bytes after the first 2.
            at((field & 0x7fffffffu) + 2, length * 2u, "a resource name");
            for (uint16_t i = 0; i < length; ++i)
                id.name += ascii(file.u16(name + 2 + 2u * i));
        } else {
            if (field > 0xffff)
                fail("a resource number above 65535: " + hex(field));
            id.number = uint16_t(field);
        }
        return id;
    }

    // level 0: types, 1: names, 2: languages, whose entries lead to data entries.
    void directory(uint32_t offset, int level, const ResourceId *type, const ResourceId *name)
    {
        // Used only to word the errors; the index is the level, which stays within 0 to 2.
        static const char *const levels[] = {"type", "name", "language"};
        const size_t dir = at(offset, 16, "a resource directory");
        // The 16-byte header ends in the two counts, and the entries of 8 bytes each follow it.
        // One named and two numbered entries take 24 bytes from offset + 16.
        const unsigned named = file.u16(dir + 12), numbered = file.u16(dir + 14);
        const size_t entries = at(offset + 16, (named + numbered) * 8u, "a resource directory");
        // FindResource searches each level by halves: named entries first, in order of their
        // upper-case names, then numbered ones in order of their numbers.
        const ResourceId *previous = nullptr;
        std::vector<ResourceId> ids;
        // Needed for correctness, not just speed: previous, id and the pointers handed down the
        // recursion point into ids, and a reallocation would leave them dangling.
        ids.reserve(named + numbered);
        for (unsigned i = 0; i < named + numbered; ++i) {
            const uint32_t idField = file.u32(entries + 8 * i);
            const uint32_t target = file.u32(entries + 8 * i + 4);
            ids.push_back(idOf(idField));
            const ResourceId &id = ids.back();
            // The first entries, as many as the named count says, must have names and the rest
            // numbers. This also settles the order between the two kinds, so the next check
            // compares only entries of the same kind.
            if (id.named != (i < named))
                fail(std::string("a ") + levels[level] +
                     " directory's named and numbered entries are not where its counts say");
            // Equal neighbours fail too, so a directory cannot hold duplicates. Names are compared
            // in upper case: "abc" followed by "ABC" is refused.
            if (previous && previous->named == id.named &&
                (id.named ? upper(previous->name) >= upper(id.name)
                          : previous->number >= id.number))
                fail(std::string("the ") + levels[level] + " entries " + describe(*previous) +
                     " and " + describe(id) + " are out of order: Windows would not find some");
            previous = &id;
            // The high bit of the target says that it leads to another directory. Requiring it at
            // levels 0 and 1 and refusing it at level 2 also bounds the recursion: offsets that
            // point back at an earlier directory cannot make it endless.
            const bool subdirectory = target & 0x80000000u;
            if (subdirectory != (level < 2))
                fail(std::string("a ") + levels[level] + " entry leads to " +
                     (subdirectory ? "a directory" : "data") + " at the wrong level");
            // The type and name found on the way down are passed as pointers to the callers' ids,
            // which stay alive until the recursion returns, and are copied into each leaf.
            if (level == 0)
                directory(target & 0x7fffffffu, 1, &id, nullptr);
            else if (level == 1)
                directory(target & 0x7fffffffu, 2, type, &id);
            else {
                // A language is a numeric identifier, and Resource::language has room only for a
                // number.
                if (id.named)
                    fail("a named language under " + describe(*name));
                const size_t entry = at(target, 16, "a resource data entry");
                const uint32_t rva = file.u32(entry), size = file.u32(entry + 4);
                Resource resource;
                resource.type = *type;
                resource.name = *name;
                resource.language = id.number;
                resource.codePage = file.u32(entry + 8);
                // The entry holds an RVA of the image, not an offset in the resource section, so
                // at would be the wrong conversion here.
                resource.data = file.slice(offsetOf(rva, size), size);
                out.push_back(std::move(resource));
            }
        }
    }
};

} // namespace

PeFile parsePeFile(const std::string &bytes)
{
    // The checks run in file order, because each header tells where the next begins: the MZ header
    // gives the PE offset, the COFF header the optional header's size, and the section table
    // starts after that. Resources come last, as finding them takes the sections.
    const Reader file{bytes, "the .exe"};
    PeFile pe;
    if (file.u16(0) != 0x5a4d)
        fail("no MZ signature");
    // The field at 0x3c of the MZ header holds the offset of the PE signature; u32 itself refuses
    // a file too short to have it.
    const uint32_t peOffset = file.u32(0x3c);
    if (file.u32(peOffset) != 0x00004550)
        fail("no PE signature at " + hex(peOffset));
    const size_t coff = peOffset + 4;
    pe.machine = file.u16(coff);
    const unsigned sectionCount = file.u16(coff + 2);
    pe.timeDateStamp = file.u32(coff + 4);
    pe.symbolTableOffset = file.u32(coff + 8);
    pe.symbolCount = file.u32(coff + 12);
    const unsigned optionalSize = file.u16(coff + 16);
    pe.characteristics = file.u16(coff + 18);

    const size_t optional = coff + 20;
    file.need(optional, optionalSize);
    const uint16_t magic = file.u16(optional);
    if (magic != 0x10b && magic != 0x20b)
        fail("optional header magic " + hex(magic) + " is neither PE32 nor PE32+");
    pe.pe32Plus = magic == 0x20b;
    // Offset 68 serves both formats: PE32+ has no BaseOfData, and its ImageBase is larger by the
    // same four bytes. Only the four stack and heap sizes after this point grow from 4 to 8 bytes,
    // which moves the directory count from 92 to 108.
    pe.subsystem = file.u16(optional + 68);
    const size_t directoryCountAt = optional + (pe.pe32Plus ? 108 : 92);
    const uint32_t directoryCount = file.u32(directoryCountAt);
    // The 8ull makes the product 64-bit, so a huge count cannot wrap to a small one. A PE32+
    // header with 16 directories needs 108 + 4 + 128 = 240 bytes.
    if (directoryCountAt + 4 + directoryCount * 8ull > optional + optionalSize)
        fail("the data directories run past the optional header");
    // A directory beyond the stated count reads as zero, the same as one that is present but
    // empty.
    const auto directory = [&](unsigned index, uint32_t &rva, uint32_t &size) {
        rva = size = 0;
        if (index < directoryCount) {
            rva = file.u32(directoryCountAt + 4 + 8 * index);
            size = file.u32(directoryCountAt + 8 + 8 * index);
        }
    };

    // The table is found by the optional header's stated size, not by a fixed one, since the
    // number of data directories can differ.
    const size_t sectionTable = optional + optionalSize;
    for (unsigned i = 0; i < sectionCount; ++i) {
        const size_t s = sectionTable + 40 * i;
        Section section;
        section.name = file.slice(s, 8);
        // A short name is padded with NULs, but one of eight characters has none, so the search
        // for the end is limited to 8.
        section.name.resize(strnlen(section.name.c_str(), 8));
        section.virtualSize = file.u32(s + 8);
        section.virtualAddress = file.u32(s + 12);
        section.rawSize = file.u32(s + 16);
        section.rawOffset = file.u32(s + 20);
        // Checked once here for each section, so that offsetOf need only compare with rawSize and
        // not with the file's size.
        file.need(section.rawOffset, section.rawSize);
        pe.sections.push_back(section);
    }

    uint32_t rsrcRva, rsrcSize;
    // Index 2 is the resource directory. An executable without one is valid and returns with an
    // empty resource list.
    directory(2, rsrcRva, rsrcSize);
    if (rsrcRva == 0)
        return pe;
    // The walk refers to pe and fills pe.resources in place. rsrcOffset starts as a placeholder,
    // because offsetOf, which works from pe.sections alone, is needed to compute it; it must be
    // set before directory runs.
    ResourceWalk walk{file, pe, rsrcRva, rsrcSize, 0, pe.resources};
    walk.rsrcOffset = walk.offsetOf(rsrcRva, rsrcSize);
    walk.directory(0, 0, nullptr, nullptr);
    return pe;
}

// The pointers lead into resources, so they hold only while this PeFile lives and that vector is
// unchanged. Types given by name are passed over, and no match gives an empty vector.
std::vector<const Resource *> PeFile::find(uint16_t type) const
{
    std::vector<const Resource *> found;
    for (const Resource &r : resources)
        if (!r.type.named && r.type.number == type)
            found.push_back(&r);
    return found;
}

// If the resource exists in several languages, the first in the tree's order is returned; null
// means there is none.
const Resource *PeFile::find(uint16_t type, uint16_t name) const
{
    for (const Resource *r : find(type))
        if (!r->name.named && r->name.number == name)
            return r;
    return nullptr;
}

// A resource with a number is not matched by its digits: searching for "5" does not find number 5.
const Resource *PeFile::find(uint16_t type, const std::string &name) const
{
    for (const Resource *r : find(type))
        if (r->name.named && upper(r->name.name) == upper(name))
            return r;
    return nullptr;
}

// --- Version information --------------------------------------------------------------------

namespace
{

size_t aligned(size_t offset)
{
    // Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
    return (offset + 3) & ~size_t(3);
}

// A node at offset (32-bit aligned from the resource's start), ending by end.
VersionNode versionNode(const Reader &data, size_t offset, size_t end, const std::string &path)
{
    if (offset % 4)
        fail(path + ": a node at " + std::to_string(offset) + ", not on a 32-bit boundary");
    const uint16_t length = data.u16(offset);
    VersionNode node;
    node.valueLength = data.u16(offset + 2);
    node.type = data.u16(offset + 4);
    // The minimum of 6 covers the three header fields and keeps the loop over children moving
    // forward, as each child then advances it by at least that much. Testing against end keeps a
    // child inside its parent and not merely inside the resource.
    if (length < 6 || offset + length > end)
        fail(path + ": a node of length " + std::to_string(length) + " at " +
             std::to_string(offset) + " does not fit in its parent");
    if (node.type > 1)
        fail(path + ": a node of type " + std::to_string(node.type));
    const size_t nodeEnd = offset + length;
    size_t at = offset + 6;
    // The key has no stored length and runs to its NUL, so the search is bounded by the node's
    // end.
    for (;; at += 2) {
        if (at + 2 > nodeEnd)
            fail(path + ": a key without its NUL");
        const uint16_t c = data.u16(at);
        if (!c)
            break;
        node.key += ascii(c);
    }
    const std::string here = path + "\\" + node.key;
    // Steps over the NUL, then the padding. For a root with the 15-character key VS_VERSION_INFO,
    // the NUL is at 6 + 30 = 36, so the value starts at aligned(38) = 40; its 52 bytes end at 92,
    // where the children begin.
    at = aligned(at + 2);
    // The length counts characters for text and bytes for binary: 6 means 12 bytes in a text node
    // and 6 in a binary one.
    const size_t valueBytes = node.type == 1 ? node.valueLength * 2u : node.valueLength;
    // Only tested for a value that exists: in a node that ends right after its key, the alignment
    // may already have carried at past nodeEnd.
    if (valueBytes && at + valueBytes > nodeEnd)
        fail(here + ": its value runs past the node");
    if (node.type == 1) {
        // A string is read up to its NUL, which must be within the length it states.
        size_t i = 0;
        for (; i < node.valueLength && data.u16(at + 2 * i); ++i)
            node.value += ascii(data.u16(at + 2 * i));
        // Reaching the stated length means that no NUL was met. An absent value, of length 0, is
        // allowed and leaves the text empty.
        if (node.valueLength && i == node.valueLength)
            fail(here + ": a string without its NUL within its stated length");
    } else {
        node.value = data.slice(at, valueBytes);
    }
    at = aligned(at + valueBytes);
    while (at < nodeEnd) {
        node.children.push_back(versionNode(data, at, nodeEnd, here));
        // Takes the child's own length again, then skips the padding between siblings, which that
        // length does not include.
        at = aligned(at + data.u16(at));
    }
    return node;
}

} // namespace

// Looks at direct children only, with case significant, and returns the first match or null. The
// pointer lasts as long as this node's children are left alone.
const VersionNode *VersionNode::child(const std::string &wanted) const
{
    for (const VersionNode &c : children)
        if (c.key == wanted)
            return &c;
    return nullptr;
}

VersionNode parseVersionInfo(const std::string &bytes)
{
    const Reader data{bytes, "the version resource"};
    const uint16_t length = data.u16(0);
    // Up to three bytes of padding may follow the root: 100 bytes pass with a root of 97 to 100
    // and fail with 96. The first comparison keeps the subtraction from wrapping.
    if (length > bytes.size() || bytes.size() - length >= 4)
        fail("the version resource is " + std::to_string(bytes.size()) +
             " bytes but its root node says " + std::to_string(length));
    VersionNode root = versionNode(data, 0, length, "");
    if (root.key != "VS_VERSION_INFO")
        fail("the root node is \"" + root.key + "\", not VS_VERSION_INFO");
    // fixedFileInfo relies on this: with 52 bytes in the root's value, its reads cannot run off
    // the end.
    if (root.type != 0 || root.valueLength != 52)
        fail("the root's value is not a 52-byte VS_FIXEDFILEINFO");
    for (const VersionNode &block : root.children)
        if (block.key != "StringFileInfo" && block.key != "VarFileInfo")
            fail("an unknown block \"" + block.key + "\" in VS_VERSION_INFO");
    return root;
}

FixedFileInfo fixedFileInfo(const VersionNode &root)
{
    const Reader data{root.value, "VS_FIXEDFILEINFO"};
    FixedFileInfo info;
    // The order of this list is the order of the fields in the resource, since entry i is read
    // from offset 4 * i. The eleven take 44 of the 52 bytes; the file date in the last 8 is not
    // read.
    uint32_t *fields[] = {&info.signature,     &info.structVersion,    &info.fileVersionMS,
                          &info.fileVersionLS, &info.productVersionMS, &info.productVersionLS,
                          &info.fileFlagsMask, &info.fileFlags,        &info.fileOS,
                          &info.fileType,      &info.fileSubtype};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = data.u32(4 * i);
    return info;
}

// --- Icons ----------------------------------------------------------------------------------

IconImage describeIconImage(const std::string &bytes)
{
    const Reader data{bytes, "an icon image"};
    IconImage image;
    image.data = bytes;
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        image.png = true;
        // After the 8-byte signature come a 4-byte chunk length and the chunk type at 12. With
        // IHDR there, the width is at 16, the height at 20, the bit depth at 24 and the colour
        // type at 25.
        if (bytes.compare(12, 4, "IHDR") != 0)
            fail("a PNG icon image without IHDR first");
        // PNG stores numbers with the high byte first, so Reader's little-endian u32 would give
        // the wrong size.
        const auto big32 = [&](size_t at) {
            return uint32_t(data.u8(at)) << 24 | uint32_t(data.u8(at + 1)) << 16 |
                   uint32_t(data.u8(at + 2)) << 8 | data.u8(at + 3);
        };
        image.width = int(big32(16));
        image.height = int(big32(20));
        const int depth = data.u8(24), colourType = data.u8(25);
        // PNG states bits per sample, while an icon states bits per pixel: colour type 6 (RGBA)
        // has four samples and type 2 (RGB) three, so a depth of 8 gives 32 or 24.
        image.bitCount = colourType == 6 ? 4 * depth : colourType == 2 ? 3 * depth : depth;
        return image;
    }
    if (data.u32(0) != 40)
        fail("an icon image that is neither a PNG nor a BITMAPINFOHEADER DIB");
    image.width = data.s32(4);
    const int32_t doubled = data.s32(8);
    if (data.u16(12) != 1)
        fail("a DIB icon image of " + std::to_string(data.u16(12)) + " planes");
    image.bitCount = data.u16(14);
    if (data.u32(16) != 0)
        fail("a compressed DIB icon image");
    // The header counts the rows of the colour bits and of the mask together, so 64 means an image
    // 32 high; an odd, zero or negative height cannot be split that way.
    if (doubled % 2 || doubled <= 0)
        fail("a DIB icon image whose height " + std::to_string(doubled) +
             " is not twice its own (colour bits and mask)");
    image.height = doubled / 2;
    // A colour count of 0 stands for the full palette at depths up to 8 bits, such as 16 entries
    // at 4 bits, and for no palette at greater depths.
    const uint32_t paletteSize = data.u32(32)          ? data.u32(32)
                                 : image.bitCount <= 8 ? 1u << image.bitCount
                                                       : 0;
    // Rows of both bitmaps are padded to 32 bits: 48 pixels of mask need 48 bits, so 8 bytes.
    const size_t colourRow = ((size_t(image.width) * image.bitCount + 31) / 32) * 4;
    const size_t maskRow = ((size_t(image.width) + 31) / 32) * 4;
    // For 32 by 32 pixels at 4 bits: 40 + 64 of palette + (16 + 4) * 32 = 744 bytes. Bytes beyond
    // that are accepted.
    data.need(0, 40 + 4 * paletteSize + (colourRow + maskRow) * image.height);
    return image;
}

std::vector<uint32_t> IconImage::argb() const
{
    if (png || bitCount != 32)
        fail("only 32-bit DIB icon images are read here");
    // The local data hides the member of the same name, so this-> is needed to reach the image's
    // bytes.
    const Reader data{this->data, "an icon image"};
    std::vector<uint32_t> pixels(size_t(width) * height);
    // Rows bottom to top, each pixel B, G, R, A.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(height - 1 - y) * width + x] = data.u32(40 + 4 * (size_t(y) * width + x));
    return pixels;
}

std::vector<IconEntry> parseIconDirectory(const std::string &bytes, bool group)
{
    const Reader data{bytes, group ? "an icon group" : "an .ico file"};
    if (data.u16(0) != 0 || data.u16(2) != 1)
        fail(data.what + " whose header is not that of an icon");
    const unsigned count = data.u16(4);
    // The two forms differ only in the last field: a 16-bit resource id in a group, a 32-bit file
    // offset in an .ico.
    const size_t entrySize = group ? 14 : 16;
    // A group holds nothing but its directory, so its size must match exactly: 3 entries make 6 +
    // 42 = 48 bytes. An .ico has the images after the directory, so the test does not apply to it.
    if (group && bytes.size() != 6 + entrySize * count)
        fail("an icon group of " + std::to_string(bytes.size()) + " bytes for " +
             std::to_string(count) + " entries");
    std::vector<IconEntry> entries;
    for (unsigned i = 0; i < count; ++i) {
        const size_t e = 6 + entrySize * i;
        IconEntry entry;
        // 0 stands for 256.
        entry.width = data.u8(e) ? data.u8(e) : 256;
        entry.height = data.u8(e + 1) ? data.u8(e + 1) : 256;
        entry.colourCount = data.u8(e + 2);
        entry.planes = data.u16(e + 4);
        entry.bitCount = data.u16(e + 6);
        entry.bytes = data.u32(e + 8);
        entry.offsetOrId = group ? data.u16(e + 12) : data.u32(e + 12);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<IconImage> readIcoFile(const std::string &path)
{
    const std::string bytes = readFile(path);
    const Reader data{bytes, path};
    std::vector<IconImage> images;
    for (const IconEntry &entry : parseIconDirectory(bytes, false)) {
        // slice refuses an entry whose range leaves the file, before the image's own header is
        // looked at.
        IconImage image = describeIconImage(data.slice(entry.offsetOrId, entry.bytes));
        // parseIconDirectory has already turned a stored 0 into 256, so a 256-pixel image compares
        // equal here. The bit counts are not compared.
        if (image.width != entry.width || image.height != entry.height)
            fail(path + ": an image's directory entry and header disagree on its size");
        images.push_back(std::move(image));
    }
    return images;
}

// --- The manifest ---------------------------------------------------------------------------

namespace
{

const char *const asmV1 = "urn:schemas-microsoft-com:asm.v1";
const char *const asmV3 = "urn:schemas-microsoft-com:asm.v3";
const char *const compatibilityV1 = "urn:schemas-microsoft-com:compatibility.v1";

bool is(const xmlNode *node, const char *ns, const char *name)
{
    // Compares the namespace's URI and not its prefix, which a manifest may choose freely. The
    // type is tested first, as text and comment nodes are among the children too.
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0 &&
           strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Direct children only, in document order. The pointers belong to the document and must not be
// used once it is freed.
std::vector<const xmlNode *> children(const xmlNode *parent, const char *ns, const char *name)
{
    std::vector<const xmlNode *> found;
    for (const xmlNode *c = parent->children; c; c = c->next)
        if (is(c, ns, name))
            found.push_back(c);
    return found;
}

// An attribute without a namespace, as the manifest's attributes are; present tells whether
// it was there at all.
std::string attribute(const xmlNode *node, const char *name, bool *present = nullptr)
{
    // libxml2 returns a newly allocated string, or null if the attribute is missing; it is copied
    // into text and then freed. A missing attribute and an empty one both return "", and only
    // present tells them apart.
    xmlChar *value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    if (present)
        *present = value != nullptr;
    std::string text = value ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return text;
}

// Goes through the siblings in the loop and their descendants by recursion, ignoring namespaces.
// It sets found but does not clear it, so the caller must start with false.
void anyDpiSetting(const xmlNode *node, bool &found)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE &&
            (strcmp(reinterpret_cast<const char *>(node->name), "dpiAware") == 0 ||
             strcmp(reinterpret_cast<const char *>(node->name), "dpiAwareness") == 0))
            found = true;
        anyDpiSetting(node->children, found);
    }
}

// major.minor.build.revision, each a number of 0 to 65535: the side-by-side loader refuses the
// manifest, and Windows the .exe, for any other form (such as "1.0.0").
bool fourPartVersion(const std::string &version)
{
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t digits = 0;
        unsigned long value = 0;
        while (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))) {
            value = value * 10 + unsigned(version[at++] - '0');
            // Stopping at a sixth digit keeps value far from overflowing; it also refuses
            // "000001", whatever its value.
            if (++digits > 5)
                return false;
        }
        // No digits means an empty part, as in "1..0.0", in an empty string or after a trailing
        // dot.
        if (!digits || value > 65535)
            return false;
        ++parts;
        // The string may end only after a number, and then only the fourth: "1.0.0" arrives here
        // with parts at 3 and fails.
        if (at == version.size())
            return parts == 4;
        if (version[at++] != '.')
            return false;
    }
}

// Frees the tree on every way out of parseManifest, including the exceptions fail throws;
// xmlFreeDoc accepts null. It must not be copied, or the tree would be freed twice.
struct Document {
    xmlDocPtr doc = nullptr;
    ~Document()
    {
        xmlFreeDoc(doc);
    }
};

} // namespace

Manifest parseManifest(const std::string &data, uint16_t machine)
{
    // Windows reads a manifest as UTF-8 unless a byte-order mark says UTF-16; a declaration that
    // names another encoding is an error.
    const bool utf16 = data.compare(0, 2, "\xff\xfe") == 0 || data.compare(0, 2, "\xfe\xff") == 0;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        fail("libxml2: no parser context");
    Document document;
    // NONET keeps the parser from fetching anything over the network; the other two flags stop it
    // printing, as the error is taken from the context below.
    document.doc = xmlCtxtReadMemory(context, data.data(), int(data.size()), "manifest", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The flags and the message are copied out now, because the context that owns them is freed
    // before they are used. nsWellFormed adds namespace errors, such as an undeclared prefix. The
    // document is separate and survives the context.
    const bool wellFormed = context->wellFormed && context->nsWellFormed;
    std::string error;
    if (const xmlError *e = xmlCtxtGetLastError(context); e && e->message)
        error = "line " + std::to_string(e->line) + ": " + e->message;
    xmlFreeParserCtxt(context);
    if (!document.doc || !wellFormed)
        fail("the manifest is not well-formed XML: " + error);
    const xmlDocPtr doc = document.doc;
    // Null when no encoding is recorded for the document, which passes. Upper case makes "utf-8"
    // and "UTF-8" equal.
    if (doc->encoding) {
        const std::string declared = upper(reinterpret_cast<const char *>(doc->encoding));
        if (utf16 ? declared != "UTF-16" : declared != "UTF-8")
            fail("the manifest declares the encoding " + declared + " but is written in " +
                 (utf16 ? "UTF-16" : "UTF-8"));
    }

    const xmlNode *root = xmlDocGetRootElement(doc);
    // The name is tested apart from the namespace so that a missing or wrong xmlns gets its own
    // message.
    if (!root || strcmp(reinterpret_cast<const char *>(root->name), "assembly") != 0)
        fail("the manifest's root element is not assembly");
    if (!is(root, asmV1, "assembly"))
        fail(std::string("the manifest's assembly element is not in the namespace ") + asmV1);
    if (attribute(root, "manifestVersion") != "1.0")
        fail("the manifest's manifestVersion is \"" + attribute(root, "manifestVersion") +
             "\", not \"1.0\"");

    Manifest manifest;
    const auto identities = children(root, asmV1, "assemblyIdentity");
    if (identities.size() > 1)
        fail("more than one assemblyIdentity");
    // The identity is optional: without one, its three strings in the result stay empty.
    if (!identities.empty()) {
        const xmlNode *identity = identities[0];
        manifest.identityName = attribute(identity, "name");
        manifest.identityVersion = attribute(identity, "version");
        manifest.processorArchitecture = attribute(identity, "processorArchitecture");
        if (manifest.identityName.empty())
            fail("an assemblyIdentity without a name");
        if (!fourPartVersion(manifest.identityVersion))
            fail("the assemblyIdentity's version \"" + manifest.identityVersion +
                 "\" is not of four numbers from 0 to 65535");
        if (attribute(identity, "type") != "win32")
            fail("the assemblyIdentity's type is not win32");
        // Translates the machine number of the COFF header into the word manifests use for it. For
        // other machines own is empty, so a named processor such as "x86" is refused.
        const char *own = machine == 0x8664   ? "amd64"
                          : machine == 0x14c  ? "x86"
                          : machine == 0xaa64 ? "arm64"
                                              : "";
        bool named = false;
        // Read again only for its presence: leaving the attribute out is allowed, while an empty
        // value is compared like any other.
        attribute(identity, "processorArchitecture", &named);
        if (named && manifest.processorArchitecture != own && manifest.processorArchitecture != "*")
            fail("the assemblyIdentity names the processor \"" + manifest.processorArchitecture +
                 "\", and the .exe is for " + own);
    }

    // trustInfo is asm.v3's (asm.v2's in older manifests); the level decides whether Windows asks
    // for administrator rights.
    for (const char *ns : {asmV3, "urn:schemas-microsoft-com:asm.v2"})
        for (const xmlNode *trust : children(root, ns, "trustInfo"))
            for (const xmlNode *security : children(trust, ns, "security"))
                for (const xmlNode *privileges : children(security, ns, "requestedPrivileges"))
                    for (const xmlNode *level :
                         children(privileges, ns, "requestedExecutionLevel")) {
                        // If several levels are given, each is checked and the last one is kept.
                        manifest.executionLevel = attribute(level, "level");
                        static const std::set<std::string> levels{"asInvoker", "highestAvailable",
                                                                  "requireAdministrator"};
                        if (!levels.count(manifest.executionLevel))
                            fail("an unknown execution level \"" + manifest.executionLevel + "\"");
                        // A missing uiAccess reads as "" and is accepted.
                        const std::string uiAccess = attribute(level, "uiAccess");
                        if (!uiAccess.empty() && uiAccess != "true" && uiAccess != "false")
                            fail("uiAccess is \"" + uiAccess + "\", neither true nor false");
                    }

    static const std::set<std::string> knownOS{
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
    };
    for (const xmlNode *compatibility : children(root, compatibilityV1, "compatibility"))
        for (const xmlNode *application : children(compatibility, compatibilityV1, "application"))
            for (const xmlNode *os : children(application, compatibilityV1, "supportedOS")) {
                const std::string id = attribute(os, "Id");
                // Identifiers are looked up and stored in lower case, as knownOS lists them; the
                // error quotes the spelling in the manifest.
                std::string lower = id;
                for (char &c : lower)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                if (!knownOS.count(lower))
                    fail("supportedOS names \"" + id + "\", which is no Windows version");
                manifest.supportedOS.push_back(lower);
            }
    anyDpiSetting(root, manifest.dpiSetting);
    return manifest;
}
