#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {

// One 9-byte index record of a song archive.
struct SongEntry {
    uint8_t leading = 0;  // carried in the index, never interpreted
    uint32_t offset = 0;  // absolute position of the song's first byte
    uint32_t size = 0;    // length of the song in bytes
};

constexpr size_t kSongEntrySize = 9;
constexpr int kMaxSongs = 255;

// A song archive held open for reading. The descriptor carries a shared advisory lock, so
// cooperating writers wait until the archive is released; every read is positioned, so nothing
// depends on a file offset.
class ArchiveStream {
public:
    // Throws qvt::Error (CannotOpen, with the system's reason when there is one) when the path
    // cannot be opened for reading or is not a regular file.
    static std::unique_ptr<ArchiveStream> open(const std::string& path);
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // Reads up to n bytes at pos; returns how many were read (fewer only at the end of the file).
    // Throws qvt::Error(Kind::Io) on a read error.
    size_t readAt(uint64_t pos, void* buffer, size_t n) const;
    const std::string& path() const { return path_; }

private:
    ArchiveStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// Reads the count byte and the index, and checks that the first song starts with "MThd".
// Throws qvt::Error(Kind::Format) when the file is not a song archive (empty, index cut short,
// no songs, first song missing or not a MIDI file).
std::vector<SongEntry> readSongTable(const ArchiveStream& stream);

// Serialises an index (count byte and entries) as an archive starts.
std::vector<uint8_t> encodeSongTable(const std::vector<SongEntry>& table);

// Copies one song into a new file "qvtXXXXXX.tmp" (mode 0600, created exclusively) in tempDir,
// through a 1024-byte buffer, and returns its path. songNumber (1-based) only names the song in
// messages. A song whose range reaches past the end of the archive is an error: the new file is
// removed and qvt::Error(Kind::Io) names the song. A folder where no file can be created gives
// qvt::Error(Kind::Open).
std::string extractSong(const ArchiveStream& stream, const SongEntry& entry, int songNumber,
                        const std::string& tempDir);

// Throws qvt::Error(Kind::Io), as copySong does, when the song's range reaches past the end of
// the archive; one read, so callers can ask before they allocate anything for the song.
void checkSongRange(const ArchiveStream& stream, const SongEntry& entry, int songNumber);

// Copies one song to any file descriptor-backed sink; used by extraction and by the tools.
// Calls sink(data, n) for each chunk of at most 1024 bytes. Throws like extractSong on a short
// range.
void copySong(const ArchiveStream& stream, const SongEntry& entry, int songNumber,
              const std::function<void(const uint8_t*, size_t)>& sink);

}  // namespace qvt
