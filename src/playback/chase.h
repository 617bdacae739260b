#pragma once

#include <cstdint>
#include <memory>

#include "qvt/core/midi_file.h"

namespace qvt {

// What a synthesizer must be sent, after a reset, to be in the state `song` leaves it in just
// before `timeUs`: every message but the notes, reduced to what still counts at that time, in
// the song's order. Per channel the last value of each controller (pedals included), the last
// program with the bank it was chosen from, the last pitch bend and channel pressure, the last
// data entry of every RPN and NRPN with its parameter selected again, and finally the parameter
// selected last; every system exclusive message (mode resets, rhythm parts, master volume and
// tuning) in its place. Meta events are left out: the events' times already follow the tempo
// map. The result is a song of its own (payloads copied), so that it may be handed to another
// thread and retired like any song. Walks the events before `timeUs` once; allocates.
std::shared_ptr<const MidiSong> makeChase(const MidiSong& song, int64_t timeUs);

// The index of the first event of `song` at or after `timeUs`.
size_t firstEventAt(const MidiSong& song, int64_t timeUs);

}  // namespace qvt
