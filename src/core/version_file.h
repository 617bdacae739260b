#pragma once

// Finding the version resource in a program file: our own ELF executables (section
// ".qvt_version") and Windows PE executables and DLLs. Used by the version services; codes are
// errno-style, as they document.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvt::version {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
    return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}
constexpr size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// The header of every node of a version block: wLength, wValueLength, wType.
constexpr size_t kHeaderSize = 6;

// A read-only program file. Every read is checked against the file's size first, so offsets taken
// from the file itself can never lead outside it.
class ProgramFile {
public:
    explicit ProgramFile(const std::string& path);
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // 0, or why the file cannot be read as a program file.
    uint32_t error() const { return error_; }
    uint64_t size() const { return size_; }

    // 0, EBADMSG when the range lies outside the file, or the error of the read.
    uint32_t Read(uint64_t offset, void* out, size_t length) const;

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

// Finds the file's version block: 0 and the block's place and length, or an error.
uint32_t FindBlock(const ProgramFile& file, Location& where, uint16_t& length);

}  // namespace qvt::version
