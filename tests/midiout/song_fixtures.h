#pragma once

// Songs for the MIDI output's tests, built as Standard MIDI File bytes: one tick is a
// millisecond (1000 ticks a quarter at 1,000,000 µs a quarter).

#include <memory>
#include <vector>

#include "midi_bytes.h"
#include "qvt/core/midi_file.h"

namespace qvt::test {

inline Bytes tempoOneTickPerMs() {
    return event(0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
}

inline const Bytes kGsResetPayload = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
// A GS part message (part 1's reverb send), to tell a song of the GS family.
inline const Bytes kGsReverbSend = {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x22, 0x28, 0x05, 0xF7};
inline const Bytes kXgReverbReturn = {0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x40, 0xF7};

inline std::shared_ptr<const MidiSong> songOf(const Bytes& file) {
    return std::make_shared<const MidiSong>(parseMidiFile(file));
}

inline std::shared_ptr<const MidiSong> songOfTrack(const Bytes& events) {
    return songOf(smf(0, 1000, {cat({tempoOneTickPerMs(), events})}));
}

}  // namespace qvt::test
