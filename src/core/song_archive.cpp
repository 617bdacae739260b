#include "qvt/core/song_archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvt/core/error.h"
#include "qvt/core/file_io.h"
#include "qvt/core/temp_file.h"

namespace qvt {

namespace {

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::unique_ptr<ArchiveStream> ArchiveStream::open(const std::string& path) {
    // Why, when the system says: a folder is EISDIR; other files that are not regular have none.
    const auto failure = [&path](int reason) {
        return Error(Error::Code::CannotOpen).path(path).systemError(reason);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw failure(errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) throw failure(errno);
    if (!S_ISREG(st.st_mode)) throw failure(S_ISDIR(st.st_mode) ? EISDIR : 0);
    // Writers that honour advisory locks wait while the archive is loaded; a writer that holds an
    // exclusive lock right now keeps us out, as an archive open for writing elsewhere should.
    if (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) throw failure(errno);
    return std::unique_ptr<ArchiveStream>(new ArchiveStream(fd.release(), path));
}

ArchiveStream::~ArchiveStream() {
    ::close(fd_);
}

size_t ArchiveStream::readAt(uint64_t pos, void* buffer, size_t n) const {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd_, out + done, n - done, off_t(pos + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(Error::Code::CannotRead).path(path_).systemError(errno);
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}

std::vector<SongEntry> readSongTable(const ArchiveStream& stream) {
    uint8_t count = 0;
    const Error notAnArchive(Error::Code::NotAnArchive);
    if (stream.readAt(0, &count, 1) != 1) throw notAnArchive;
    // An archive without songs has no first song to check: it is not an archive we can play.
    if (count == 0) throw notAnArchive;

    std::vector<SongEntry> table(count);
    for (size_t i = 0; i < count; ++i) {
        uint8_t record[kSongEntrySize];
        if (stream.readAt(1 + i * kSongEntrySize, record, sizeof record) != sizeof record)
            throw notAnArchive;
        table[i].leading = record[0];
        table[i].offset = readLe32(record + 1);
        table[i].size = readLe32(record + 5);
    }

    uint8_t magic[4] = {};
    if (stream.readAt(table[0].offset, magic, 4) != 4 || std::memcmp(magic, "MThd", 4) != 0)
        throw notAnArchive;
    return table;
}

std::vector<uint8_t> encodeSongTable(const std::vector<SongEntry>& table) {
    std::vector<uint8_t> out;
    out.reserve(1 + table.size() * kSongEntrySize);
    out.push_back(uint8_t(table.size()));
    for (const SongEntry& e : table) {
        out.push_back(e.leading);
        writeLe32(out, e.offset);
        writeLe32(out, e.size);
    }
    return out;
}

void checkSongRange(const ArchiveStream& stream, const SongEntry& entry, int songNumber) {
    uint8_t last = 0;
    if (entry.size != 0 && stream.readAt(uint64_t(entry.offset) + entry.size - 1, &last, 1) != 1)
        throw Error(Error::Code::SongPastEnd).song(songNumber);
}

void copySong(const ArchiveStream& stream, const SongEntry& entry, int songNumber,
              const std::function<void(const uint8_t*, size_t)>& sink) {
    checkSongRange(stream, entry, songNumber);
    uint8_t buffer[1024];
    uint64_t pos = entry.offset;
    uint32_t remaining = entry.size;
    while (remaining > 0) {
        size_t chunk = remaining < sizeof buffer ? remaining : sizeof buffer;
        if (stream.readAt(pos, buffer, chunk) != chunk)
            throw Error(Error::Code::SongPastEnd).song(songNumber);
        sink(buffer, chunk);
        pos += chunk;
        remaining -= uint32_t(chunk);
    }
}

std::string extractSong(const ArchiveStream& stream, const SongEntry& entry, int songNumber,
                        const std::string& tempDir) {
    TempFile file = TempFile::create(tempDir, "qvt", ".tmp");
    copySong(stream, entry, songNumber,
             [&file](const uint8_t* data, size_t n) { file.write(data, n); });
    return file.finish();
}

}  // namespace qvt
