#pragma once

#include <cstdint>
#include <memory>

#include "qvt/core/midi_file.h"

namespace qvt {

// What a synthesizer must be sent, after a reset, to be in the state `song` leaves it in just
// before `timeUs`: every message but the notes, reduced to what still counts at that time, in
// the song's order. Nothing from before the last reset message (GM, GM2, GS or XG), which undoes
// it all. Of the messages that set one thing (a controller of a channel, its program, bend or
// pressure, a parameter's data entry, one of the module's settings), only the last; a program
// with the bank it was chosen from, a data entry with the parameter it went to (and an MSB with
// the LSB it was read with), each sent right before it. Controllers that reset others (CC121 and
// the mode messages) in their place, what they reset before them; controller 84 only until a
// note has used it; system exclusive messages that nothing takes left out. So the chase is as
// large as the state it stands for, however long the song. Meta events are left out: the
// events' times already follow the tempo map. The result is a song of its own (payloads
// copied), so that it may be handed to another thread and retired like any song. Walks the
// events before `timeUs` once; allocates.
std::shared_ptr<const MidiSong> makeChase(const MidiSong& song, int64_t timeUs);

// The index of the first event of `song` at or after `timeUs`.
size_t firstEventAt(const MidiSong& song, int64_t timeUs);

}  // namespace qvt
