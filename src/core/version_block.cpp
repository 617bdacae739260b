// The version services: the size query, the data read and the value query over the binary
// VS_VERSIONINFO block, with an errno-style code left for GetVersionLastError.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qvt/core/version_info.h"
#include "version_file.h"

namespace qvt {

namespace {

using version::Align4;
using version::kHeaderSize;
using version::Le16;
using version::Le32;

thread_local uint32_t lastError = 0;

bool Fail(uint32_t code) {
    lastError = code;
    return false;
}

bool Succeed() {
    lastError = 0;
    return true;
}

// The size GetFileVersionInfo needs for a block of `length` bytes: the block, then room for the
// UTF-8 copy of each text at twice the text's own offset. A UTF-16 unit (2 bytes) becomes at most
// 3 bytes of UTF-8, so every copy fits before the next text's copy begins.
constexpr uint32_t BufferSizeFor(uint32_t length) {
    return Align4(length) + 2 * length + 4;
}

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
    version::Location where;
    uint16_t length = 0;
    if (uint32_t e = version::FindBlock(version::ProgramFile(path), where, length)) {
        Fail(e);
        return 0;
    }
    Succeed();
    return BufferSizeFor(length);
}

bool GetFileVersionInfo(const std::string& path, uint32_t /*handle*/, uint32_t size, void* buffer) {
    if (buffer == nullptr) return Fail(EINVAL);
    const version::ProgramFile file(path);
    version::Location where;
    uint16_t length = 0;
    if (uint32_t e = version::FindBlock(file, where, length)) return Fail(e);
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

}  // namespace qvt
