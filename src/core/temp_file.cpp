#include "qvt/core/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/file_io.h"

namespace qvt {

namespace {

// umask() can only be read by setting it: threads that commit files at the same time take turns,
// or one could read the 0 another has just set, give its file the wrong mode and leave the
// process's mask at 0.
std::mutex umaskLock;

mode_t defaultFileMode() {
    const std::lock_guard<std::mutex> lock(umaskLock);
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

TempFile TempFile::create(const std::string& dir, const std::string& prefix,
                          const std::string& suffix) {
    std::string folder = dir.empty() ? std::string(".") : dir;
    if (folder.back() != '/') folder += '/';
    std::vector<char> name(folder.begin(), folder.end());
    name.insert(name.end(), prefix.begin(), prefix.end());
    const char pattern[] = "XXXXXX";
    name.insert(name.end(), pattern, pattern + 6);
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) {
        throw Error(Error::Code::CannotCreateTemp).path(folder).systemError(errno);
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return TempFile(fd, std::string(name.data()));
}

TempFile TempFile::createBeside(const std::string& target, const std::string& prefix,
                                const std::string& suffix) {
    try {
        return create(folderOf(target), prefix, suffix);
    } catch (const Error& e) {
        if (e.systemError() != ENOENT && e.systemError() != ENOTDIR) throw;
        throw Error(Error::Code::NoSuchFolder).path(target).name(folderOf(target));
    }
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      shownName_(std::move(other.shownName_)),
      kept_(other.kept_) {
    other.fd_ = -1;
    other.kept_ = true;
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

void TempFile::write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t done = ::write(fd_, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw Error(Error::Code::CannotWrite)
                .path(shownName_.empty() ? path_ : shownName_)
                .systemError(done < 0 ? errno : ENOSPC);
        }
        p += done;
        n -= size_t(done);
    }
}

void TempFile::closeChecked() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        throw Error(Error::Code::CannotWrite)
            .path(shownName_.empty() ? path_ : shownName_)
            .systemError(errno);
    }
}

std::string TempFile::finish() {
    closeChecked();
    kept_ = true;
    return path_;
}

void TempFile::commitTo(const std::string& target) {
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : defaultFileMode();
    if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0)
        throw Error(Error::Code::CannotSave).path(target).systemError(errno);
    closeChecked();
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throw Error(Error::Code::CannotSave).path(target).systemError(errno);
    kept_ = true;
    // Make the rename itself durable; a failure here no longer risks the data.
    std::string folder = folderOf(target);
    int dirfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        ::close(dirfd);
    }
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

ReplacingFile::ReplacingFile(const std::string& target)
    : target_(target), temp_(TempFile::createBeside(target, ".qvt-save-", ".tmp")) {
    temp_.nameInMessages(target);
}

void copyFileReplacing(const std::string& source, const std::string& target) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw Error(Error::Code::CannotOpen).path(source).systemError(errno);
    ReplacingFile out(target);
    uint8_t buffer[64 * 1024];
    while (const size_t got = readSome(in.get(), buffer, sizeof buffer, source))
        out.write(buffer, got);
    out.commit();
}

}  // namespace qvt
