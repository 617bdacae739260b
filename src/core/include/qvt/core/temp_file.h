#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvt {

// A new file created exclusively (mode 0600) with a unique name. Every write is checked. Unless
// finish() or commit() succeeds, the destructor removes the file again, so a failure leaves
// nothing half-written behind.
class TempFile {
public:
    // Creates "<dir>/<prefix>XXXXXX<suffix>". Throws qvt::Error(Kind::Open) when the folder is
    // missing or not writable.
    static TempFile create(const std::string& dir, const std::string& prefix,
                           const std::string& suffix);
    // The same in the folder of `target`, the file it is to become. A folder that is not there
    // is told as such, of `target` (qvt::Error NoSuchFolder): the temporary file is none of the
    // user's business.
    static TempFile createBeside(const std::string& target, const std::string& prefix,
                                 const std::string& suffix);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    // Throws qvt::Error(Kind::Io) on any failure, short writes included.
    void write(const void* data, size_t n);
    const std::string& path() const { return path_; }
    // Names `name` instead of the temporary file in the messages of failed writes: the file the
    // user asked for, which this one is to become.
    void nameInMessages(const std::string& name) { shownName_ = name; }

    // Closes the file and keeps it where it is; returns its path.
    std::string finish();

    // Puts the complete file in place of `target`: gives it the target's permissions (or those
    // of a new file), syncs it, and renames it over the target. Throws qvt::Error(Kind::Io) on
    // failure, leaving the target untouched. Also serves files that another writer filled by name.
    void commitTo(const std::string& target);

private:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void closeChecked();
    int fd_ = -1;
    std::string path_;
    std::string shownName_;
    bool kept_ = false;
};

// Writes a file so that it replaces `target` only once it is complete: the data goes to a
// temporary file in the target's folder, which is synced and then renamed over the target. Until
// commit() succeeds the target is untouched, and a failure removes the temporary file.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& target);
    void write(const void* data, size_t n) { temp_.write(data, n); }
    // Throws qvt::Error(Kind::Io) when syncing or renaming fails.
    void commit() { temp_.commitTo(target_); }

private:
    std::string target_;
    TempFile temp_;
};

// Copies `source` over `target` through a ReplacingFile. Throws qvt::Error on failure.
void copyFileReplacing(const std::string& source, const std::string& target);

// Removes a file that TempFile::create made and finish() kept, when it has served.
void removeTempFile(const std::string& path);

// Removes at once every file TempFile::create made in this process (of the last 32) that it has
// not removed or renamed into place, as long as the same file is still there: for a program
// that ends on a signal without unwinding. Safe in a signal handler: it only reads a fixed
// table, stats and unlinks.
void removeTempFilesNow() noexcept;

// The folder part of a path with its trailing "/", or "" for a bare file name.
std::string folderOf(const std::string& path);

}  // namespace qvt
