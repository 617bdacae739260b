#include "qvt/core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qvt/core/error.h"

namespace qvt {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd openForReading(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw Error(Error::Code::CannotOpen).path(path).systemError(errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        throw Error(Error::Code::CannotOpen).path(path).systemError(errno);
    if (S_ISDIR(st.st_mode)) throw Error(Error::Code::IsFolder).path(path);
    if (!S_ISREG(st.st_mode)) throw Error(Error::Code::CannotOpen).path(path);
    return fd;
}

size_t readSome(int fd, void* buffer, size_t n, const std::string& path) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error(Error::Code::CannotRead).path(path).systemError(errno);
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}

std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit) {
    const UniqueFd fd = openForReading(path);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        throw Error(Error::Code::CannotRead).path(path).systemError(errno);
    if (uint64_t(st.st_size) > limit)
        throw Error(Error::Code::FileTooLarge).value(uint64_t(st.st_size)).limit(limit);
    std::vector<uint8_t> bytes(size_t(st.st_size));
    if (readSome(fd.get(), bytes.data(), bytes.size(), path) != bytes.size())
        throw Error(Error::Code::FileShrank).path(path);
    return bytes;
}

}  // namespace qvt
