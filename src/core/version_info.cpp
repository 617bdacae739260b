#include "version_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qvt {

namespace {

thread_local uint32_t lastError = 0;

bool Fail(uint32_t code) {
    lastError = code;
    return false;
}

bool Succeed() {
    lastError = 0;
    return true;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}

constexpr size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// ---- The program file -----------------------------------------------------------------------

// A read-only program file. Every read is checked against the file's size first, so offsets taken
// from the file itself can never lead outside it.
class ProgramFile {
public:
    explicit ProgramFile(const std::string& path) {
        if (path.find('\0') != std::string::npos) {
            error_ = EINVAL;
            return;
        }
        // O_NONBLOCK: opening a FIFO must not hang the caller.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            error_ = static_cast<uint32_t>(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = static_cast<uint32_t>(errno);
        } else if (S_ISDIR(st.st_mode)) {
            error_ = EISDIR;
        } else if (!S_ISREG(st.st_mode)) {
            error_ = ENODATA;  // a device or pipe is no program file
        } else {
            size_ = static_cast<uint64_t>(st.st_size);
        }
    }
    ~ProgramFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    uint32_t error() const { return error_; }
    uint64_t size() const { return size_; }

    // 0, EBADMSG when the range lies outside the file, or the error of the read.
    uint32_t Read(uint64_t offset, void* out, size_t length) const {
        if (offset > size_ || length > size_ - offset) return EBADMSG;
        auto* dst = static_cast<uint8_t*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(fd_, dst, length, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return static_cast<uint32_t>(errno);
            }
            if (n == 0) return EIO;  // the file shrank under us
            dst += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        return 0;
    }

private:
    int fd_ = -1;
    uint32_t error_ = 0;
    uint64_t size_ = 0;
};

// Where the version resource lies in the file.
struct Location {
    uint64_t offset = 0;
    uint64_t size = 0;
};

constexpr char kSectionName[] = ".qvt_version";

// Programs have dozens of sections, large object files some tens of thousands. Extended numbering
// lets a header claim billions, and every one costs two reads: more than this is refused.
constexpr uint64_t kMaxElfSections = 65536;

// ELF: the section named ".qvt_version", found through the section headers.
uint32_t LocateInElf(const ProgramFile& file, Location& where) {
    uint8_t header[64] = {};
    if (uint32_t e = file.Read(0, header, 16)) return e;
    const uint8_t elfClass = header[4];
    const uint8_t encoding = header[5];
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2)) return EBADMSG;
    const bool wide = elfClass == 2;
    const bool big = encoding == 2;
    if (uint32_t e = file.Read(0, header, wide ? 64 : 52)) return e;
    auto u16 = [big](const uint8_t* p) -> uint64_t {
        return big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
    };
    auto u32 = [&](const uint8_t* p) -> uint64_t {
        return big ? (u16(p) << 16) | u16(p + 2) : (u16(p + 2) << 16) | u16(p);
    };
    auto u64 = [&](const uint8_t* p) -> uint64_t {
        return big ? (u32(p) << 32) | u32(p + 4) : (u32(p + 4) << 32) | u32(p);
    };
    auto word = [&](const uint8_t* p) { return wide ? u64(p) : u32(p); };

    const uint64_t shoff = word(header + (wide ? 0x28 : 0x20));
    const uint64_t shentsize = u16(header + (wide ? 0x3A : 0x2E));
    uint64_t shnum = u16(header + (wide ? 0x3C : 0x30));
    uint64_t shstrndx = u16(header + (wide ? 0x3E : 0x32));
    if (shoff == 0) return ENODATA;  // no section headers at all
    if (shoff > file.size()) return EBADMSG;
    const size_t entrySize = wide ? 64 : 40;
    if (shentsize < entrySize) return EBADMSG;

    struct Section {
        uint64_t name = 0, type = 0, offset = 0, size = 0, link = 0;
    };
    auto readSection = [&](uint64_t index, Section& s) -> uint32_t {
        if (index > (file.size() - shoff) / shentsize) return EBADMSG;
        uint8_t raw[64];
        if (uint32_t e = file.Read(shoff + index * shentsize, raw, entrySize)) return e;
        s.name = u32(raw);
        s.type = u32(raw + 4);
        s.offset = word(raw + (wide ? 24 : 16));
        s.size = word(raw + (wide ? 32 : 20));
        s.link = u32(raw + (wide ? 40 : 24));
        return 0;
    };
    // Extended numbering: the real counts live in section 0.
    if (shnum == 0 || shstrndx == 0xFFFF) {
        Section zero;
        if (uint32_t e = readSection(0, zero)) return e;
        if (shnum == 0) shnum = zero.size;
        if (shstrndx == 0xFFFF) shstrndx = zero.link;
    }
    if (shnum > kMaxElfSections || shnum > (file.size() - shoff) / shentsize) return EBADMSG;
    if (shstrndx >= shnum) return EBADMSG;
    Section names;
    if (uint32_t e = readSection(shstrndx, names)) return e;
    constexpr uint64_t kNoBits = 8;
    if (names.type == kNoBits || names.offset > file.size() ||
        names.size > file.size() - names.offset) {
        return EBADMSG;
    }

    for (uint64_t i = 0; i < shnum; ++i) {
        Section s;
        if (uint32_t e = readSection(i, s)) return e;
        if (s.name >= names.size || names.size - s.name < sizeof kSectionName) continue;
        char name[sizeof kSectionName];
        if (uint32_t e = file.Read(names.offset + s.name, name, sizeof name)) return e;
        if (std::memcmp(name, kSectionName, sizeof name) != 0) continue;
        if (s.type == kNoBits || s.offset > file.size() || s.size > file.size() - s.offset) {
            return EBADMSG;
        }
        where = {s.offset, s.size};
        return 0;
    }
    return ENODATA;
}

// PE: resource type 16 (RT_VERSION), its first name and first language, the data's RVA mapped
// to the file through the section table.
uint32_t LocateInPe(const ProgramFile& file, Location& where) {
    uint8_t dos[64];
    if (file.Read(0, dos, sizeof dos) != 0) return ENODATA;
    const uint64_t peOffset = Le32(dos + 0x3C);
    uint8_t coff[24];
    // Without the PE signature it is a plain DOS program, which has no version resource.
    if (file.Read(peOffset, coff, sizeof coff) != 0 || std::memcmp(coff, "PE\0\0", 4) != 0) {
        return ENODATA;
    }
    const uint64_t sectionCount = Le16(coff + 4 + 2);
    const uint64_t optionalSize = Le16(coff + 4 + 16);
    const uint64_t optional = peOffset + sizeof coff;
    uint8_t magic[2];
    if (uint32_t e = file.Read(optional, magic, 2)) return e;
    uint64_t countAt = 0;
    uint64_t dirsAt = 0;
    switch (Le16(magic)) {
        case 0x10B:
            countAt = 92;
            dirsAt = 96;
            break;
        case 0x20B:
            countAt = 108;
            dirsAt = 112;
            break;
        default:
            return EBADMSG;
    }
    constexpr uint64_t kResourceDir = 2;
    const uint64_t dirEnd = dirsAt + (kResourceDir + 1) * 8;
    if (optionalSize < dirEnd) return ENODATA;
    uint8_t opt[112 + 24];
    if (uint32_t e = file.Read(optional, opt, dirEnd)) return e;
    if (Le32(opt + countAt) <= kResourceDir) return ENODATA;
    const uint64_t resourceRva = Le32(opt + dirsAt + kResourceDir * 8);
    if (resourceRva == 0) return ENODATA;

    std::vector<uint8_t> sections;
    const uint64_t sectionsAt = optional + optionalSize;
    if (sectionsAt > file.size() || sectionCount * 40 > file.size() - sectionsAt) return EBADMSG;
    sections.resize(sectionCount * 40);
    if (uint32_t e = file.Read(sectionsAt, sections.data(), sections.size())) return e;

    // The file offset of [rva, rva + length), which must lie in one section's data.
    auto map = [&](uint64_t rva, uint64_t length, uint64_t& offset) -> uint32_t {
        for (uint64_t i = 0; i < sectionCount; ++i) {
            const uint8_t* s = sections.data() + i * 40;
            const uint64_t virtualSize = Le32(s + 8);
            const uint64_t va = Le32(s + 12);
            const uint64_t rawSize = Le32(s + 16);
            const uint64_t rawAt = Le32(s + 20);
            if (rva < va || rva - va >= std::max(virtualSize, rawSize)) continue;
            const uint64_t delta = rva - va;
            if (delta > rawSize || length > rawSize - delta) return EBADMSG;
            offset = rawAt + delta;
            if (offset > file.size() || length > file.size() - offset) return EBADMSG;
            return 0;
        }
        return EBADMSG;
    };
    auto read = [&](uint64_t rva, void* out, size_t length) -> uint32_t {
        uint64_t offset = 0;
        if (uint32_t e = map(rva, length, offset)) return e;
        return file.Read(offset, out, length);
    };

    // One level of the resource directory: the entry with `id`, or the first one when id < 0.
    constexpr uint32_t kHighBit = 0x80000000;
    auto entry = [&](uint64_t directory, int64_t id, uint32_t& target) -> uint32_t {
        uint8_t head[16];
        if (uint32_t e = read(resourceRva + directory, head, sizeof head)) return e;
        const uint64_t named = Le16(head + 12);
        const uint64_t ids = Le16(head + 14);
        if (named + ids == 0) return ENODATA;
        std::vector<uint8_t> entries((named + ids) * 8);
        if (uint32_t e = read(resourceRva + directory + 16, entries.data(), entries.size())) {
            return e;
        }
        if (id < 0) {
            target = Le32(entries.data() + 4);
            return 0;
        }
        for (uint64_t i = named; i < named + ids; ++i) {
            const uint8_t* p = entries.data() + i * 8;
            if ((Le32(p) & kHighBit) == 0 && Le32(p) == static_cast<uint64_t>(id)) {
                target = Le32(p + 4);
                return 0;
            }
        }
        return ENODATA;
    };
    constexpr int64_t kVersionType = 16;
    uint32_t names = 0;
    uint32_t languages = 0;
    uint32_t data = 0;
    if (uint32_t e = entry(0, kVersionType, names)) return e;
    if ((names & kHighBit) == 0) return EBADMSG;
    if (uint32_t e = entry(names & ~kHighBit, -1, languages)) return e;
    if ((languages & kHighBit) == 0) return EBADMSG;
    if (uint32_t e = entry(languages & ~kHighBit, -1, data)) return e;
    if ((data & kHighBit) != 0) return EBADMSG;
    uint8_t dataEntry[16];
    if (uint32_t e = read(resourceRva + data, dataEntry, sizeof dataEntry)) return e;
    const uint64_t size = Le32(dataEntry + 4);
    uint64_t offset = 0;
    if (uint32_t e = map(Le32(dataEntry), size, offset)) return e;
    where = {offset, size};
    return 0;
}

uint32_t Locate(const ProgramFile& file, Location& where) {
    uint8_t magic[4] = {};
    if (file.size() >= 4) {
        if (uint32_t e = file.Read(0, magic, 4)) return e;
    }
    if (std::memcmp(magic,
                    "\x7F"
                    "ELF",
                    4) == 0)
        return LocateInElf(file, where);
    if (magic[0] == 'M' && magic[1] == 'Z') return LocateInPe(file, where);
    return ENODATA;
}

// The size GetFileVersionInfo needs for a block of `length` bytes: the block, then room for the
// UTF-8 copy of each text at twice the text's own offset. A UTF-16 unit (2 bytes) becomes at most
// 3 bytes of UTF-8, so every copy fits before the next text's copy begins.
constexpr uint32_t BufferSizeFor(uint32_t length) {
    return Align4(length) + 2 * length + 4;
}

constexpr size_t kHeaderSize = 6;

// Finds the file's version block: 0 and the block's place and length, or an error.
uint32_t FindBlock(const ProgramFile& file, Location& where, uint16_t& length) {
    if (file.error() != 0) return file.error();
    if (uint32_t e = Locate(file, where)) return e;
    if (where.size > kMaxVersionResourceSize) return EFBIG;
    if (where.size < kHeaderSize) return EBADMSG;
    uint8_t word[2];
    if (uint32_t e = file.Read(where.offset, word, 2)) return e;
    length = Le16(word);
    if (length < kHeaderSize || length > where.size) return EBADMSG;
    return 0;
}

// ---- The version block ----------------------------------------------------------------------

// One node of the block: wLength, wValueLength, wType, a NUL-terminated UTF-16 key, its value
// and its children, each aligned to 32 bits from the start of the block. wType is not trusted:
// a node's place in the tree tells whether its value is text.
struct Node {
    size_t end = 0;  // start + wLength
    size_t key = 0;  // offset of the key's first unit
    size_t keyUnits = 0;
    size_t value = 0;  // offset of the value: after the key's padding, at most `end`
    uint16_t valueLength = 0;
};

// Parses the node at `start`, which must lie within [start, limit): false when the node does not
// fit or its key has no terminator inside the node.
bool ParseNode(const uint8_t* block, size_t start, size_t limit, Node& node) {
    if (start > limit || limit - start < kHeaderSize) return false;
    const size_t length = Le16(block + start);
    if (length < kHeaderSize || length > limit - start) return false;
    node.end = start + length;
    node.valueLength = Le16(block + start + 2);
    node.key = start + kHeaderSize;
    size_t pos = node.key;
    while (pos + 2 <= node.end && Le16(block + pos) != 0) pos += 2;
    if (pos + 2 > node.end) return false;
    node.keyUnits = (pos - node.key) / 2;
    node.value = std::min(Align4(pos + 2), node.end);
    return true;
}

bool KeyEquals(const uint8_t* block, const Node& node, const char* text, size_t length) {
    if (node.keyUnits != length) return false;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t unit = Le16(block + node.key + 2 * i);
        const auto c = static_cast<unsigned char>(text[i]);
        auto lower = [](uint32_t u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; };
        if (unit >= 0x80 || lower(unit) != lower(c)) return false;
    }
    return true;
}

bool KeyEquals(const uint8_t* block, const Node& node, const char* text) {
    return KeyEquals(block, node, text, std::strlen(text));
}

// Kinds of node, told by their place in the tree.
enum class Kind { Root, StringFileInfo, StringTable, String, VarFileInfo, Var, Other };

Kind ChildKind(const uint8_t* block, Kind parent, const Node& child) {
    switch (parent) {
        case Kind::Root:
            if (KeyEquals(block, child, "StringFileInfo")) return Kind::StringFileInfo;
            if (KeyEquals(block, child, "VarFileInfo")) return Kind::VarFileInfo;
            return Kind::Other;
        case Kind::StringFileInfo:
            return Kind::StringTable;
        case Kind::StringTable:
            return Kind::String;
        case Kind::VarFileInfo:
            return Kind::Var;
        default:
            return Kind::Other;
    }
}

bool HasChildren(Kind kind) {
    return kind == Kind::Root || kind == Kind::StringFileInfo || kind == Kind::StringTable ||
           kind == Kind::VarFileInfo;
}

// Bytes of a binary value, or of any value ahead of a node's children; false when it does not
// fit in the node. (Only string values count their length in characters; they are read up to
// their terminator instead.)
bool ValueBytes(const Node& node, size_t& bytes) {
    bytes = node.valueLength;
    return bytes <= node.end - node.value;
}

// Calls visit(child) for each child of `parent`, in order. Stops at the first child that does not
// fit and returns false. Fewer than a header's bytes left over count as padding.
template <typename Visit>
bool ForEachChild(const uint8_t* block, const Node& parent, Visit visit) {
    size_t bytes = 0;
    if (!ValueBytes(parent, bytes)) return false;
    size_t pos = Align4(parent.value + bytes);
    while (pos < parent.end && parent.end - pos >= kHeaderSize) {
        Node child;
        if (!ParseNode(block, pos, parent.end, child)) return false;
        if (!visit(child)) return true;
        pos = Align4(child.end);  // every node is at least a header long, so this advances
    }
    return true;
}

// The UTF-16 text of a string node: from its value up to a NUL or the node's end.
size_t TextUnits(const uint8_t* block, const Node& node) {
    if (node.valueLength == 0) return 0;
    size_t units = 0;
    while (node.value + 2 * units + 2 <= node.end && Le16(block + node.value + 2 * units) != 0) {
        ++units;
    }
    return units;
}

// Appends UTF-8 for `units` UTF-16 units at `p`; an unpaired surrogate becomes U+FFFD.
size_t Utf16ToUtf8(const uint8_t* p, size_t units, uint8_t* out) {
    uint8_t* o = out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = Le16(p + 2 * i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
            const uint32_t low = Le16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            *o++ = static_cast<uint8_t>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
            *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
            *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
            *o++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        }
    }
    return static_cast<size_t>(o - out);
}

size_t TextCopyOffset(size_t length, const Node& node) {
    return Align4(length) + 2 * node.value;
}

// Checks the node and everything under it, and writes the UTF-8 copies of the texts.
bool CheckAndCopy(uint8_t* block, size_t length, const Node& node, Kind kind) {
    size_t bytes = 0;
    switch (kind) {
        case Kind::Root:
            if (!KeyEquals(block, node, "VS_VERSION_INFO") || !ValueBytes(node, bytes)) {
                return false;
            }
            if (bytes >= sizeof(VS_FIXEDFILEINFO) &&
                Le32(block + node.value) != kFixedFileInfoSignature) {
                return false;
            }
            break;
        case Kind::String: {
            const size_t units = TextUnits(block, node);
            uint8_t* copy = block + TextCopyOffset(length, node);
            copy[Utf16ToUtf8(block + node.value, units, copy)] = 0;
            return true;
        }
        case Kind::Var:
            return ValueBytes(node, bytes);
        case Kind::Other:
            return true;  // not ours to interpret; its bounds were checked by ParseNode
        default:
            break;
    }
    bool ok = true;
    const bool complete = ForEachChild(block, node, [&](const Node& child) {
        ok = CheckAndCopy(block, length, child, ChildKind(block, kind, child));
        return ok;
    });
    return complete && ok;
}

}  // namespace

uint32_t GetVersionLastError() {
    return lastError;
}

uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t& handle) {
    handle = 0;
    Location where;
    uint16_t length = 0;
    if (uint32_t e = FindBlock(ProgramFile(path), where, length)) {
        Fail(e);
        return 0;
    }
    Succeed();
    return BufferSizeFor(length);
}

bool GetFileVersionInfo(const std::string& path, uint32_t /*handle*/, uint32_t size, void* buffer) {
    if (buffer == nullptr) return Fail(EINVAL);
    const ProgramFile file(path);
    Location where;
    uint16_t length = 0;
    if (uint32_t e = FindBlock(file, where, length)) return Fail(e);
    // The file may have changed since the size query.
    if (size < BufferSizeFor(length)) return Fail(ERANGE);
    auto* block = static_cast<uint8_t*>(buffer);
    std::memset(block, 0, BufferSizeFor(length));
    if (uint32_t e = file.Read(where.offset, block, length)) return Fail(e);
    Node root;
    if (Le16(block) != length || !ParseNode(block, 0, length, root) ||
        !CheckAndCopy(block, length, root, Kind::Root)) {
        return Fail(EBADMSG);
    }
    return Succeed();
}

bool VerQueryValue(const void* blockIn, const std::string& subBlock, const void** value,
                   uint32_t* len) {
    if (blockIn == nullptr || value == nullptr || len == nullptr) return Fail(EINVAL);
    const auto* block = static_cast<const uint8_t*>(blockIn);
    const size_t length = Le16(block);
    Node node;
    if (!ParseNode(block, 0, length, node)) return Fail(EBADMSG);
    Kind kind = Kind::Root;

    size_t pos = 0;
    while (pos < subBlock.size()) {
        if (subBlock[pos] == '\\') {
            ++pos;
            continue;
        }
        const size_t stop = std::min(subBlock.find('\\', pos), subBlock.size());
        const char* key = subBlock.c_str() + pos;
        const size_t keyLength = stop - pos;
        pos = stop;
        if (!HasChildren(kind)) return Fail(ENODATA);
        bool found = false;
        ForEachChild(block, node, [&](const Node& child) {
            if (!KeyEquals(block, child, key, keyLength)) return true;
            kind = ChildKind(block, kind, child);
            node = child;
            found = true;
            return false;
        });
        if (!found) return Fail(ENODATA);
    }

    if (kind == Kind::String) {
        // The copy that GetFileVersionInfo made; its NUL must lie within the room it was given.
        const size_t offset = TextCopyOffset(length, node);
        const size_t room = 4 * TextUnits(block, node) + 4;
        const size_t available = BufferSizeFor(static_cast<uint32_t>(length)) - offset;
        const void* nul = std::memchr(block + offset, 0, std::min(room, available));
        if (nul == nullptr) return Fail(EBADMSG);
        *value = block + offset;
        *len = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (block + offset) + 1);
        return Succeed();
    }
    size_t bytes = 0;
    if (!ValueBytes(node, bytes)) bytes = node.end - node.value;
    if (bytes == 0) return Fail(ENODATA);
    *value = block + node.value;
    *len = static_cast<uint32_t>(bytes);
    return Succeed();
}

// ---- VerInfo --------------------------------------------------------------------------------

VerInfo::VerInfo() : VerInfo("/proc/self/exe") {}

VerInfo::VerInfo(const std::string& path) {
    Reset();
    SetFileName(path);
}

void VerInfo::SetFileName(const std::string& path) {
    ModulePath = path;
    ReadVersionInfo();
}

void VerInfo::Reset() {
    FixedInfo = VS_FIXEDFILEINFO{};
    Language = 0;
    CodePage = 0;
    for (std::string& value : StringValues) value.clear();
    LastError = 0;
}

void VerInfo::ReadVersionInfo() {
    Reset();
    uint32_t handle = 0;
    const uint32_t size = GetFileVersionInfoSize(ModulePath, handle);
    if (size == 0) {
        LastError = GetVersionLastError();
        return;
    }
    // Exactly the reported size; released on every way out of this function.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        LastError = ENOMEM;
        return;
    }
    if (!GetFileVersionInfo(ModulePath, handle, size, buffer.get())) {
        LastError = GetVersionLastError();
        return;
    }

    const void* value = nullptr;
    uint32_t length = 0;
    if (!VerQueryValue(buffer.get(), "\\", &value, &length)) {
        LastError = GetVersionLastError();
        return;
    }
    // A root value too short to be a VS_FIXEDFILEINFO counts as missing.
    if (length < sizeof(VS_FIXEDFILEINFO)) {
        LastError = ENODATA;
        return;
    }
    const auto* words = static_cast<const uint8_t*>(value);
    uint32_t fixed[13];
    for (size_t i = 0; i < 13; ++i) fixed[i] = Le32(words + 4 * i);
    std::memcpy(&FixedInfo, fixed, sizeof FixedInfo);

    if (!VerQueryValue(buffer.get(), "\\VarFileInfo\\Translation", &value, &length)) {
        LastError = GetVersionLastError();
        return;
    }
    if (length < 4) {  // not even one language and code page pair
        LastError = ENODATA;
        return;
    }
    const auto* pair = static_cast<const uint8_t*>(value);
    Language = Le16(pair);
    CodePage = Le16(pair + 2);

    static const char kHex[] = "0123456789ABCDEF";
    std::string table;
    for (uint16_t word : {Language, CodePage}) {
        for (int shift = 12; shift >= 0; shift -= 4) table += kHex[(word >> shift) & 0xF];
    }
    for (size_t i = 0; i < kStringCount; ++i) {
        const std::string path = "\\StringFileInfo\\" + table + "\\" + StringKeys[i];
        if (VerQueryValue(buffer.get(), path, &value, &length)) {
            StringValues[i] = static_cast<const char*>(value);
        }
    }
    buffer.reset();
    LastError = GetVersionLastError();
}

std::string VerInfo::GetVersionText() const {
    const uint32_t ms = FixedInfo.dwProductVersionMS;
    const uint32_t ls = FixedInfo.dwProductVersionLS;
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

}  // namespace qvt
