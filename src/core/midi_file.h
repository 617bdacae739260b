#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt {

// One event of a Standard MIDI File, placed on the song's time line.
struct MidiEvent {
    enum class Kind : uint8_t { Channel, SysEx, Meta };

    uint64_t tick = 0;      // absolute tick from the start of the song
    int64_t timeUs = 0;     // absolute time in microseconds, after the tempo map
    uint16_t track = 0;     // track the event came from
    Kind kind = Kind::Channel;
    uint8_t status = 0;     // channel status byte (0x80..0xEF), 0xF0/0xF7 for sysex, 0xFF for meta
    uint8_t data1 = 0;      // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;      // channel messages: second data byte (0 for one-byte messages)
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
    int division = 0;                  // raw division word of the header
    std::vector<MidiEvent> events;     // all tracks merged, ordered by time (stable by track)
    std::vector<TempoChange> tempoMap; // starts with the tempo in force at tick 0
    uint64_t lengthTicks = 0;          // tick of the last event (End of Track included)
    int64_t lengthUs = 0;              // time of the last event
    std::string firstTrackName;        // Track Name meta event of the first track, if any
};

// Parses a whole Standard MIDI File held in memory. Throws qvt::Error (Kind::Format) with a
// message that says what is wrong and at which byte offset.
MidiSong parseMidiFile(const uint8_t* data, size_t size);
MidiSong parseMidiFile(const std::vector<uint8_t>& bytes);

// Reads and parses a file. Throws qvt::Error (Kind::Open, Kind::Io or Kind::Format).
MidiSong readMidiFile(const std::string& path);

}  // namespace qvt
