#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt {

// One event of a Standard MIDI File, placed on the song's time line.
struct MidiEvent {
    enum class Kind : uint8_t { Channel, SysEx, Meta };

    uint64_t tick = 0;   // absolute tick from the start of the song
    int64_t timeUs = 0;  // absolute time in microseconds, after the tempo map
    uint16_t track = 0;  // track the event came from
    Kind kind = Kind::Channel;
    uint8_t status = 0;  // channel status byte (0x80..0xEF), 0xF0/0xF7 for sysex, 0xFF for meta
    uint8_t data1 = 0;   // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;   // channel messages: second data byte (0 for one-byte messages)
    std::vector<uint8_t> data;  // sysex and meta payload (sysex without its leading 0xF0)
};

struct TempoChange {
    uint64_t tick = 0;
    int64_t timeUs = 0;
    uint32_t usPerQuarter = 500000;
};

struct MidiSong {
    int format = 0;
    int trackCount = 0;
    int division = 0;                   // raw division word of the header
    std::vector<MidiEvent> events;      // all tracks merged, ordered by time (stable by track)
    std::vector<TempoChange> tempoMap;  // starts with the tempo in force at tick 0
    uint64_t lengthTicks = 0;           // tick of the last event (End of Track included)
    int64_t lengthUs = 0;               // time of the last event
    std::string firstTrackName;         // Track Name meta event of the first track, if any
};

// Songs longer than this are rejected: a broken delta time must not become endless silence.
constexpr int64_t kMaxSongLengthUs = int64_t(24) * 60 * 60 * 1000000;
// Larger files are rejected before they are read: each event costs far more memory than its bytes.
constexpr size_t kMaxMidiFileSize = size_t(64) * 1024 * 1024;

// Parses a whole Standard MIDI File held in memory. Throws qvt::Error (Kind::Format) whose code
// says what is wrong, with the track and the byte offset where it is.
//
// What is accepted beyond the letter of the format, so that real files play:
// - format 2: the tracks play one after another, each starting where the previous one ended;
// - a format 0 file announcing several tracks: they are merged as in format 1;
// - chunks of unknown type are skipped; whatever follows the last announced track is ignored;
// - running status survives meta and sysex events (the format says they cancel it, but files
//   rely on it);
// - a track without End of Track ends with its last event; events after End of Track are ignored;
// - a tempo of 0 or a tempo event shorter than 3 bytes is ignored (the previous tempo stays);
// - with SMPTE division, time follows the frame rate and tempo events do not change it.
MidiSong parseMidiFile(const uint8_t* data, size_t size);
MidiSong parseMidiFile(const std::vector<uint8_t>& bytes);

// Reads and parses a file. Throws qvt::Error (Kind::Open, Kind::Io or Kind::Format).
MidiSong readMidiFile(const std::string& path);

}  // namespace qvt
