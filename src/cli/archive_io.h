#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"
#include "qvt/core/song_reader.h"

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

// Song `number` of the archive, as readArchivedSong() of the core reads it; its errors carry the
// song's number.
std::shared_ptr<const MidiSong> readArchivedSong(const OpenArchive& archive, int number);

bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// Joins a folder and a file name with exactly one "/".
std::string joinPath(const std::string& folder, const std::string& name);
// Creates the folder and any missing parents. Throws qvt::Error (CannotCreateFolder).
void makeFolders(const std::string& path);

// The files of a command on every song of `archive` (extract --all, render --all): song N's is
// nameOf(N) in `folder` ("." leaves the bare name). Every one that exists already is added to
// `refusals` (AlreadyExists), unless `force`, so that a refused run is found before anything is
// written. Throws qvt::Error (NotAFolder) when `folder` exists and is not a folder.
std::vector<std::string> filesForAllSongs(const OpenArchive& archive, const std::string& folder,
                                          bool force, const std::function<std::string(int)>& nameOf,
                                          std::vector<Error>& refusals);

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
