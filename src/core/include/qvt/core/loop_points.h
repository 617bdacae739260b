#pragma once

#include <cstdint>
#include <optional>

#include "qvt/core/midi_file.h"

namespace qvt {

// The stretch of a song that game music repeats, in the song's time.
struct LoopPoints {
    int64_t startUs = 0;
    int64_t endUs = 0;
    bool operator==(const LoopPoints& o) const { return startUs == o.startUs && endUs == o.endUs; }
};

// The loop of `song`: it starts at the first controller 111 on any channel or the first marker or
// text event reading "loopStart", whichever comes first, and ends at the first "loopEnd" marker or
// text event after that, else at the song's end (case and surrounding blanks do not matter).
// nullopt when the song marks no start, or the stretch would be empty.
std::optional<LoopPoints> findLoopPoints(const MidiSong& song);

}  // namespace qvt
