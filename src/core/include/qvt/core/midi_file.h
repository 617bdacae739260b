#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvt {

// A run of bytes owned by someone else (a song's payload store).
struct ByteView {
    const uint8_t* bytes = nullptr;
    size_t length = 0;

    const uint8_t* begin() const { return bytes; }
    const uint8_t* end() const { return bytes + length; }
    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    uint8_t operator[](size_t i) const { return bytes[i]; }
    uint8_t back() const { return bytes[length - 1]; }
};

// One event of a Standard MIDI File, placed on the song's time line. 24 bytes: a song holds
// millions of them. The payload of sysex and meta events lives in the song (MidiSong::payload).
struct MidiEvent {
    enum class Kind : uint8_t { Channel, SysEx, Meta };

    MidiEvent() : timeUs(0), track(0), port(0) {}

    uint64_t tick = 0;  // absolute tick from the start of the song
    // Absolute time in microseconds, after the tempo map: 40 bits hold 152 hours, and songs
    // longer than a day are refused.
    int64_t timeUs : 40;
    uint64_t track : 16;  // track the event came from
    // MIDI port of the track (port meta event FF 21), folded onto the synthesizer's two ports of
    // 16 channels: port 1 plays on channels 17 to 32.
    uint64_t port : 1;
    uint8_t status = 0;  // channel status byte (0x80..0xEF), 0xF0/0xF7 for sysex, 0xFF for meta
    Kind kind = Kind::Channel;
    uint8_t data1 = 0;       // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;       // channel messages: second data byte (0 for one-byte messages)
    uint32_t payloadAt = 0;  // sysex and meta: where the payload's record starts in the song
};
static_assert(sizeof(MidiEvent) == 24, "a song holds millions of events");

struct TempoChange {
    uint64_t tick = 0;
    int64_t timeUs = 0;
    uint32_t usPerQuarter = 500000;
};

struct MidiSong {
    int format = 0;
    int trackCount = 0;
    int division = 0;               // raw division word of the header
    std::vector<MidiEvent> events;  // all tracks merged, ordered by time (stable by track)
    // Sysex and meta payloads (sysex without its leading 0xF0), each a 32-bit length in the
    // machine's byte order followed by the bytes; read them through payload().
    std::vector<uint8_t> payloads;
    std::vector<TempoChange> tempoMap;  // starts with the tempo in force at tick 0
    uint64_t lengthTicks = 0;           // tick of the last event (End of Track included)
    int64_t lengthUs = 0;               // time of the last event
    std::string firstTrackName;         // Track Name meta event of the first track, if any
    // Stray system bytes inside tracks that were skipped (real-time bytes, system common
    // messages with their data bytes); 0 for a clean file.
    size_t skippedBytes = 0;
    // How many bytes of the last track lie past the end of the file (its chunk says more than
    // the file holds): the song plays what is there. 0 for a whole file.
    size_t missingBytes = 0;
    // The largest port number a port meta event named; ports above 1 play modulo 2.
    int highestPort = 0;

    // The payload of a sysex or meta event of this song; empty for channel messages.
    ByteView payload(const MidiEvent& event) const;
    // How long the song plays: to its length, or to its last event should one lie beyond.
    int64_t playedLengthUs() const;
};

// Songs longer than this are rejected: a broken delta time must not become endless silence.
constexpr int64_t kMaxSongLengthUs = int64_t(24) * 60 * 60 * 1000000;
// Larger files are rejected before they are read.
constexpr size_t kMaxMidiFileSize = size_t(64) * 1024 * 1024;
// Songs with more events are rejected: an event takes 2 bytes of a file but 24 in memory, so
// this keeps the events of any song under 100 MB. Real songs hold up to about a million.
constexpr size_t kMaxMidiEvents = 4000000;

// Parses a whole Standard MIDI File held in memory. Throws qvt::Error (Kind::Format) whose code
// says what is wrong, with the track and the byte offset where it is. Files larger than
// kMaxMidiFileSize and songs of more than kMaxMidiEvents events are refused.
//
// What is accepted beyond the letter of the format, so that real files play:
// - format 2: the tracks play one after another, each starting where the previous one ended;
// - a format 0 file announcing several tracks: they are merged as in format 1;
// - chunks of unknown type are skipped; whatever follows the last announced track is ignored;
// - running status survives meta and sysex events (the format says they cancel it, but files
//   rely on it);
// - a track without End of Track ends with its last event; events after End of Track are ignored;
// - a tempo of 0 or a tempo event shorter than 3 bytes is ignored (the previous tempo stays);
// - with SMPTE division, time follows the frame rate and tempo events do not change it;
// - stray system messages in a track are skipped and counted in skippedBytes, running status
//   staying in force: a real-time byte (0xF8 to 0xFE) where an event belongs or between the data
//   bytes of a channel message, and a system common message (0xF1, 0xF2, 0xF3 with their data
//   bytes, 0xF6 and the undefined 0xF4 and 0xF5 without any) where an event belongs. The delta
//   time before one still counts;
// - the last track's chunk may run past the end of the file: the track ends with its last event
//   that the file holds whole (a partial one is dropped), and missingBytes says how much is
//   missing. Any other chunk that runs past the end, or a track whose event runs past the end of
//   a chunk that fits, is refused;
// - a port meta event (FF 21 01 pp) puts the events of its track from there on on port pp,
//   folded onto ports 0 and 1; one whose length is not 1 is ignored.
MidiSong parseMidiFile(const uint8_t* data, size_t size);

// Checks the first `available` bytes of a file of `size` bytes: throws the error parseMidiFile
// would throw for the whole file when its first bytes already show it, and returns otherwise. A
// song that fails early is refused without reading the rest of it.
void checkMidiPrefix(const uint8_t* data, size_t available, size_t size);
MidiSong parseMidiFile(const std::vector<uint8_t>& bytes);

// Where the last track that the header announces ends, as far as the first `available` bytes of
// a file of `size` bytes show it. Reading the file looks at no byte from there on: the same bytes
// read with any size from there on give the same song or the same error. nullopt when the first
// bytes do not show it (the header or a chunk header lies beyond them, or a track does not fit
// in `size`).
std::optional<size_t> midiFileExtent(const uint8_t* data, size_t available, size_t size);

// Reads and parses a file. Throws qvt::Error (Kind::Open, Kind::Io or Kind::Format).
MidiSong readMidiFile(const std::string& path);

}  // namespace qvt
