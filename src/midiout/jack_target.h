#pragma once

#include <jack/midiport.h>

#include <atomic>
#include <cstdint>

#include "qvt/playback/synth_target.h"

namespace qvt {

// The scheduler's target on the MIDI output: each event goes into the JACK MIDI buffer of its
// port at the frame of the cycle where the scheduler has got to (render() moves that frame on),
// so that it leaves at its own sample time. Lives on JACK's process thread: takes no lock and
// allocates nothing. Song, channel and port: a song's channels 17 to 32 (port 1) go to port B.
class JackMidiTarget : public SynthTarget {
public:
    // `resetPauseFrames`: how long after a reset the module is left alone before the volume is
    // sent again.
    explicit JackMidiTarget(int64_t resetPauseFrames) : resetPauseFrames_(resetPauseFrames) {}

    // At the start of each cycle, with the ports' buffers (cleared here) and the volume asked for
    // (0 to 1): a new volume goes out at the cycle's first frame.
    void beginCycle(void* portA, void* portB, uint32_t frames, double volume);

    void send(const MidiEvent& event, ByteView payload) override;
    // Sustain off and all notes off on every channel: the notes ring out as the module lets them.
    void releaseAll() override;
    // The panic: sustain off, all notes off and all sound off on every channel of both ports.
    void silenceAll() override;
    // The module's own reset comes with the next song (songForModule()); here only what the
    // output keeps of the song is forgotten.
    void reset() override;
    void render(float* left, float* right, int frames) override;
    // What the module still sounds cannot be known: a song's tail lasts its full length.
    bool sounding() const override { return true; }

    // Messages that did not fit into a cycle's buffer, since the target was made.
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    void write(int port, const uint8_t* bytes, size_t size);
    void controlAll(int port, bool allSoundOff);
    void sendVolume();

    void* buffers_[2] = {nullptr, nullptr};
    uint32_t frames_ = 0;  // in this cycle
    uint32_t offset_ = 0;  // where in this cycle the scheduler stands
    int64_t clock_ = 0;    // frames before this cycle, since the target was made
    int64_t resetPauseFrames_;
    double volume_ = 1.0;     // the user's
    int songVolume_ = 16383;  // the song's universal master volume, 14 bits
    int64_t volumeDue_ = -1;  // the volume is sent again there (after a reset); -1: not
    std::atomic<uint64_t> lost_{0};
};

}  // namespace qvt
