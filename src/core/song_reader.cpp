#include "qvt/core/song_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvt {

namespace {

// The checks made before anything is read or allocated for a song.
void checkBeforeReading(const ArchiveStream& stream, const SongEntry& entry, int number) {
    // The reader refuses such songs anyway; refusing before reading keeps memory bounded.
    if (entry.size > kMaxMidiFileSize)
        throw Error(Error::Code::FileTooLarge).value(entry.size).limit(kMaxMidiFileSize);
    // One read at the song's last byte: the index may claim any size.
    checkSongRange(stream, entry, number);
}

// readArchivedSong(); when the reader says something of the song (the song, or its error), also
// where the bytes it looked at end, when they show it.
MidiSong readStaged(const ArchiveStream& stream, const SongEntry& entry, int number,
                    std::optional<size_t>* extent) {
    checkBeforeReading(stream, entry, number);
    // Grown with what is checked, so a song refused early never costs its full size; not
    // cleared first, as the reads fill it.
    std::unique_ptr<uint8_t[]> bytes;
    size_t have = 0;
    try {
        for (const size_t step : {size_t(1) << 20, size_t(8) << 20, size_t(entry.size)}) {
            const size_t want = std::min(step, size_t(entry.size));
            if (want <= have) continue;
            std::unique_ptr<uint8_t[]> grown(new uint8_t[want]);
            if (have > 0) std::memcpy(grown.get(), bytes.get(), have);
            bytes = std::move(grown);
            if (stream.readAt(uint64_t(entry.offset) + have, bytes.get() + have, want - have) !=
                want - have) {
                checkSongRange(stream, entry, number);
                throw Error(Error::Code::FileShrank).path(stream.path());
            }
            have = want;
            if (have < entry.size) checkMidiPrefix(bytes.get(), have, entry.size);
        }
        MidiSong song = parseMidiFile(bytes.get(), have);
        if (extent) *extent = midiFileExtent(bytes.get(), have, have);
        return song;
    } catch (const Error& e) {
        if (extent && e.kind() == Error::Kind::Format)
            *extent = midiFileExtent(bytes.get(), have, entry.size);
        throw;
    }
}

}  // namespace

bool songInsideArchive(const ArchiveStream& stream, const SongEntry& entry) {
    if (entry.size == 0) return true;
    uint8_t last = 0;
    return stream.readAt(uint64_t(entry.offset) + entry.size - 1, &last, 1) == 1;
}

MidiSong readArchivedSong(const ArchiveStream& stream, const SongEntry& entry, int number) {
    return readStaged(stream, entry, number, nullptr);
}

SongReport SongSurvey::inspect(const SongEntry& entry, int number) {
    SongReport report;
    try {
        checkBeforeReading(stream_, entry, number);
        const auto known = known_.find(entry.offset);
        const auto same = unbounded_.find({entry.offset, entry.size});
        if (known != known_.end() && entry.size >= known->second.extent) {
            report = known->second.report;
        } else if (same != unbounded_.end()) {
            report = same->second;
        } else {
            ++songsRead_;
            std::optional<size_t> extent;
            try {
                const MidiSong song = readStaged(stream_, entry, number, &extent);
                report.format = song.format;
                report.trackCount = song.trackCount;
                report.lengthUs = song.lengthUs;
                report.firstTrackName = song.firstTrackName;
                report.skippedBytes = song.skippedBytes;
                report.highestPort = song.highestPort;
                report.loop = findLoopPoints(song);
                report.playable = true;
                report.sound = song.missingBytes == 0;
                if (!report.sound)
                    report.problem = Error(Error::Code::MidiLastTrackCutShort)
                                         .value(song.missingBytes)
                                         .track(song.trackCount);
                if (look_ && report.sound) report.remarks = look_(song);
            } catch (const Error& e) {
                report.problem = e;
            }
            if (extent)
                known_.insert_or_assign(entry.offset, Known{*extent, report});
            else
                unbounded_.emplace(std::make_pair(entry.offset, entry.size), report);
        }
    } catch (const Error& e) {
        report.problem = e;
    }
    report.number = number;
    report.entry = entry;
    return report;
}

}  // namespace qvt
