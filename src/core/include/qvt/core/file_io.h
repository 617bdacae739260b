#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt {

// Owns one open file descriptor and closes it when it goes. For descriptors whose close cannot
// lose data (files read, folders); a file written is closed by TempFile, which checks the close.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens a regular file for reading, without blocking on a FIFO given by mistake. Throws
// qvt::Error (CannotOpen) when it cannot be opened or is not a regular file.
UniqueFd openForReading(const std::string& path);

// Reads up to n bytes, retrying interrupted reads; returns how many were read (fewer only at the
// end of the file). Throws qvt::Error (CannotRead) naming `path` on a read error.
size_t readSome(int fd, void* buffer, size_t n, const std::string& path);

// The whole regular file. Throws qvt::Error: CannotOpen, FileTooLarge beyond `limit` bytes
// (before anything is read), CannotRead, FileShrank when it gets shorter while it is read.
std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit);

}  // namespace qvt
