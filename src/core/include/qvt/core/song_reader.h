#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/loop_points.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"

namespace qvt {

// Songs read out of an archive with a bounded cost, whatever its index claims.

// Whether the song's whole byte range lies inside the archive file.
bool songInsideArchive(const ArchiveStream& stream, const SongEntry& entry);

// Reads song `number` (1-based, for messages) and parses it with the MIDI reader. The index may
// claim any size: a song larger than the reader takes, or reaching past the end of the archive,
// is refused before anything is allocated for it; then its first megabyte, then its first
// eight, are checked before the rest is read, so a broken song mostly shows itself early.
// Throws the archive's qvt::Error (FileTooLarge, SongPastEnd, CannotRead, FileShrank) or the
// reader's.
MidiSong readArchivedSong(const ArchiveStream& stream, const SongEntry& entry, int number);

// What the reader makes of one song, without its events: what a listing shows of it.
struct SongReport {
    int number = 0;
    SongEntry entry;
    bool sound = false;
    // The reader gives a song to play: a sound one, or one whose last track is cut short, which
    // is not sound and has its problem (MidiLastTrackCutShort).
    bool playable = false;
    std::optional<Error> problem;  // the archive's or the reader's error when not sound
    int format = 0;
    int trackCount = 0;
    int64_t lengthUs = 0;
    std::string firstTrackName;
    size_t skippedBytes = 0;  // stray system bytes the reader skipped
    int highestPort = 0;      // the largest port a port event named (above 1: played modulo 2)
    std::optional<LoopPoints> loop;  // the loop game music marks, if any
    // What the survey's caller remarks on a sound song, in its own words (SongSurvey's look).
    std::vector<std::string> remarks;
};

// Reports on the songs of one archive, each song's bytes read and parsed at most once: an index
// may name one large song 255 times, at one offset with sizes that differ only in bytes after the
// song's last track, which the reader never looks at, or with one size. Such entries share the
// report of the first one read.
class SongSurvey {
public:
    // `look`, when given, is shown every sound song once, as it is read, and gives its remarks
    // (a song cut short is not sound: its problem is all that is said of it).
    using Look = std::function<std::vector<std::string>(const MidiSong& song)>;
    explicit SongSurvey(const ArchiveStream& stream, Look look = {})
        : stream_(stream), look_(std::move(look)) {}

    // readArchivedSong(), with any failure as the report's problem.
    SongReport inspect(const SongEntry& entry, int number);
    // How many times a song's bytes were read and parsed.
    size_t songsRead() const { return songsRead_; }

private:
    struct Known {
        size_t extent;  // where the song's last track ends: entries at least this long share it
        SongReport report;
    };
    const ArchiveStream& stream_;
    Look look_;
    std::map<uint32_t, Known> known_;  // by offset
    // Songs whose bytes do not show where they end (a last track cut short): an entry of the same
    // offset and size holds the same bytes.
    std::map<std::pair<uint32_t, uint32_t>, SongReport> unbounded_;
    size_t songsRead_ = 0;
};

}  // namespace qvt
