#pragma once

#include "qvt/core/midi_file.h"

namespace qvt {

// What the scheduler plays into: the synthesizer, or a recorder in tests.
class SynthTarget {
public:
    virtual ~SynthTarget() = default;
    // A channel message or a system exclusive message of the song, with its payload (empty for
    // channel messages).
    virtual void send(const MidiEvent& event, ByteView payload) = 0;
    // The song is over: let go of every note, sustained ones included; they fade out naturally.
    virtual void releaseAll() = 0;
    // Silences everything at once.
    virtual void silenceAll() = 0;
    // Back to the power-on state (programs, controllers), ready for the next song.
    virtual void reset() = 0;
    // Writes `frames` frames of stereo audio.
    virtual void render(float* left, float* right, int frames) = 0;
    // Whether anything is still audible; false ends a song's tail early.
    virtual bool sounding() const = 0;
    // A looped song fades out: the gain (1 to 0) at the start of the frames rendered next. The
    // scheduler scales the sound itself; a target without sound of its own (a MIDI output)
    // fades by other means.
    virtual void fade(double gain) { (void)gain; }
};

}  // namespace qvt
