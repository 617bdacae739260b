#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "midi_file.h"
#include "song_archive.h"

namespace qvt::cli {

// An archive opened and indexed by the same code as the player's.
struct OpenArchive {
    std::string path;
    std::unique_ptr<ArchiveStream> stream;
    std::vector<SongEntry> table;
};

// Throws qvt::Error, with the archive's path filled in where the error has none.
OpenArchive openArchive(const std::string& path);

// The entry of song `number` (1-based). Throws qvt::Error when the archive has no such song.
const SongEntry& songEntry(const OpenArchive& archive, int number);

// Whether the song's whole byte range lies inside the archive file.
bool songInsideArchive(const ArchiveStream& stream, const SongEntry& entry);

// Reads a song's bytes and parses them with the player's MIDI reader. Throws the archive's or
// the reader's qvt::Error.
MidiSong readSong(const ArchiveStream& stream, const SongEntry& entry, int number);

// Song `number` of the archive, as readSong() reads it; its errors carry the song's number.
std::shared_ptr<const MidiSong> readArchivedSong(const OpenArchive& archive, int number);

// What the reader makes of one song, with the song's numbers for the listing.
struct SongReport {
    int number = 0;
    SongEntry entry;
    bool sound = false;
    std::optional<Error> problem;  // the archive's or the reader's error when not sound
    int format = 0;
    int trackCount = 0;
    int64_t lengthUs = 0;
    std::string firstTrackName;
    size_t skippedBytes = 0;  // stray system bytes the reader skipped
    int highestPort = 0;      // the largest port a port event named (above 1: played modulo 2)
};

// readSong(), with any failure as the report's problem.
SongReport inspectSong(const ArchiveStream& stream, const SongEntry& entry, int number);

bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// Joins a folder and a file name with exactly one "/".
std::string joinPath(const std::string& folder, const std::string& name);
// Creates the folder and any missing parents. Throws qvt::Error (CannotCreateFolder).
void makeFolders(const std::string& path);

// Collects small writes into large ones for a sink that is slow per call.
class WriteBuffer {
public:
    template <typename Sink>
    void add(const uint8_t* data, size_t n, Sink&& sink) {
        if (bytes_.size() + n > kCapacity) flush(sink);
        bytes_.insert(bytes_.end(), data, data + n);
    }
    template <typename Sink>
    void flush(Sink&& sink) {
        if (!bytes_.empty()) sink(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

private:
    static constexpr size_t kCapacity = 256 * 1024;
    std::vector<uint8_t> bytes_;
};

}  // namespace qvt::cli
