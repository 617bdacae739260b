#include "qvt/core/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// The temporary files made last, for removeTempFilesNow(). A slot is written under an odd
// sequence number and read only while the number stays the same and even, so that a signal
// handler never takes a half-written path.
struct MadeFile {
    std::atomic<uint32_t> sequence{0};
    char path[PATH_MAX] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
MadeFile madeFiles[32];
std::atomic<uint32_t> nextMadeFile{0};

void remember(int fd, const std::string& path) {
    struct stat st {};
    if (path.size() >= PATH_MAX || fstat(fd, &st) != 0) return;
    MadeFile& slot = madeFiles[nextMadeFile.fetch_add(1) % std::size(madeFiles)];
    uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    // Another thread writing the same slot keeps it: this file then goes unremembered.
    if (sequence % 2 != 0 ||
        !slot.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.device = st.st_dev;
    slot.inode = st.st_ino;
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// Takes the file out of the table once this process has removed or renamed it. Each slot is
// held while it is compared, as while it is written.
void forget(const std::string& path) {
    for (MadeFile& slot : madeFiles) {
        uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == 0 || sequence % 2 != 0 ||
            !slot.sequence.compare_exchange_strong(sequence, sequence + 1,
                                                   std::memory_order_acquire))
            continue;
        if (path == slot.path) slot.path[0] = '\0';
        slot.sequence.store(sequence + 2, std::memory_order_release);
    }
}

}  // namespace

void removeTempFile(const std::string& path) {
    forget(path);
    ::unlink(path.c_str());
}

void removeTempFilesNow() noexcept {
    for (MadeFile& slot : madeFiles) {
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before == 0 || before % 2 != 0) continue;
        char path[PATH_MAX];
        std::memcpy(path, slot.path, sizeof path);
        const dev_t device = slot.device;
        const ino_t inode = slot.inode;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
        path[sizeof path - 1] = '\0';
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path);
    }
}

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
    remember(fd, name.data());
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
    if (!kept_ && !path_.empty()) removeTempFile(path_);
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
    forget(path_);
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
