#include "version_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qvt/core/version_info.h"

namespace qvt::version {

ProgramFile::ProgramFile(const std::string& path) {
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

ProgramFile::~ProgramFile() {
    if (fd_ >= 0) ::close(fd_);
}

uint32_t ProgramFile::Read(uint64_t offset, void* out, size_t length) const {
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

namespace {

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

}  // namespace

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

}  // namespace qvt::version
