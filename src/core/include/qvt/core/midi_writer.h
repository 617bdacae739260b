#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvt {

// One event for the writer, placed by its delta time from the previous event of its track.
struct WriterEvent {
    uint32_t delta = 0;         // ticks since the previous event of the track (at most 0x0FFFFFFF)
    uint8_t status = 0;         // 0x80..0xEF channel message, 0xF0/0xF7 sysex, 0xFF meta
    uint8_t metaType = 0;       // meta events only
    std::vector<uint8_t> data;  // channel: its 1 or 2 data bytes; sysex/meta: the payload

    // Ready-made events. Channels are 0..15; values out of range throw
    // qvt::Error(Code::MidiValueOutOfRange).
    static WriterEvent noteOn(uint32_t delta, int channel, int key, int velocity);
    static WriterEvent noteOff(uint32_t delta, int channel, int key, int velocity = 64);
    static WriterEvent programChange(uint32_t delta, int channel, int program);
    static WriterEvent controlChange(uint32_t delta, int channel, int controller, int value);
    static WriterEvent tempo(uint32_t delta, uint32_t usPerQuarter);
    static WriterEvent text(uint32_t delta, uint8_t metaType, const std::string& text);
    static WriterEvent trackName(uint32_t delta, const std::string& name);
    static WriterEvent timeSignature(uint32_t delta, int numerator, int denominatorPower);
    // payload: the bytes after F0, normally ending with F7.
    static WriterEvent sysEx(uint32_t delta, std::vector<uint8_t> payload);
    static WriterEvent endOfTrack(uint32_t delta = 0);
};

struct WriterOptions {
    bool runningStatus = true;  // omit repeated channel status bytes
    bool addEndOfTrack = true;  // append End of Track to tracks that do not end with one
};

// Builds a Standard MIDI File. division is the header word: ticks per quarter note, or an SMPTE
// word (signed, or as its raw 16-bit value). Throws qvt::Error (Code::MidiValueOutOfRange) on
// events that cannot be written (bad status, a channel data byte above 0x7F, a delta beyond
// 0x0FFFFFFF, more than 65535 tracks).
std::vector<uint8_t> writeMidiFile(int format, int division,
                                   const std::vector<std::vector<WriterEvent>>& tracks,
                                   const WriterOptions& options = {});

// Collects events at absolute ticks, in any order, and turns them into a track. Events on the
// same tick keep the order in which they were added, except that note-offs come first, so a
// note that ends where the next one starts is released before it.
class TrackBuilder {
public:
    // The event's own delta is ignored.
    TrackBuilder& add(uint64_t tick, WriterEvent event);
    // A note-on at tick and its note-off length ticks later.
    TrackBuilder& note(uint64_t tick, uint64_t length, int channel, int key, int velocity);
    // The events with deltas, ending with one End of Track at the last event's tick or at
    // endTick, whichever is later (End of Track events that were added are left out).
    std::vector<WriterEvent> build(uint64_t endTick = 0) const;

private:
    struct Timed {
        uint64_t tick;
        WriterEvent event;
    };
    std::vector<Timed> events_;
};

}  // namespace qvt
