#pragma once

#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "qvt/playback/synth_target.h"

namespace qvt {

// The scheduler's target on the MIDI output: each event goes into the JACK MIDI buffer of its
// port at the frame of the cycle where the scheduler has got to (render() moves that frame on),
// so that it leaves at its own sample time. Song channels 17 to 32 (port 1) go to port B.
//
// The module is given its time here too, whatever the song's own timing: after a reset nothing
// follows for the reset's pause, and after a system exclusive message nothing for as long as a
// MIDI cable takes to carry it. What comes meanwhile waits, in order, and goes out as soon as
// the module is free. Songs made by songForModule() never wait (they are spaced so already);
// what does is a seek's chase, which the scheduler sends all at once, and a song played at a rate
// above 1. The panic never waits, and drops whatever did.
//
// Lives on JACK's process thread: takes no lock and allocates nothing (the waiting room is made
// with the target).
class JackMidiTarget : public SynthTarget {
public:
    // `sampleRate`: the server's. `resetPauseFrames`: the pause after a reset.
    JackMidiTarget(int sampleRate, int64_t resetPauseFrames);

    // At the start of each cycle, with the ports' buffers (cleared here) and the volume asked for
    // (0 to 1): a new volume goes out at the cycle's first frame.
    void beginCycle(void* portA, void* portB, uint32_t frames, double volume);
    // After the scheduler has rendered the cycle: nothing is written until the next one.
    void endCycle();

    void send(const MidiEvent& event, ByteView payload) override;
    // Sustain off and all notes off on every channel: the notes ring out as the module lets them.
    void releaseAll() override;
    // The panic: sustain off, all notes off and all sound off on every channel of both ports, at
    // once; what waited for the module is dropped.
    void silenceAll() override;
    // The module's own reset comes with the next song (songForModule()); here only what the
    // output keeps of the song is forgotten.
    void reset() override;
    void render(float* left, float* right, int frames) override;
    // What the module still sounds cannot be known: a song's tail lasts its full length.
    bool sounding() const override { return true; }
    // A looped song's fade goes out as master volume, a message at each step it makes.
    void fade(double gain) override;

    // Messages that did not fit into a cycle's buffer, or into the waiting room, since the target
    // was made.
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    struct Waiting {
        uint32_t at;  // in its port's bytes
        uint32_t size;
    };
    // Each port has a module of its own behind it, busy on its own.
    struct Port {
        void* buffer = nullptr;
        int64_t freeAt = 0;            // the module is busy until this frame
        std::vector<Waiting> waiting;  // in order; from head on still to go
        size_t head = 0;
        std::vector<uint8_t> bytes;  // the waiting messages' bytes
        bool volumeAfterReset = false;
    };

    // Every message goes out through here: at once, or after what waits.
    void emit(int port, const uint8_t* bytes, size_t size, const uint8_t* more = nullptr,
              size_t moreSize = 0);
    // Writes at the current frame and keeps the module's time.
    void put(int port, const uint8_t* bytes, size_t size, const uint8_t* more, size_t moreSize);
    // Sends what waits and is free to go before `end` (a frame of this cycle).
    void release(int port, uint32_t end);
    bool busy(int port) const {
        return now() < ports_[port].freeAt || ports_[port].head < ports_[port].waiting.size();
    }
    void drop(int port);
    int64_t now() const { return clock_ + offset_; }
    void controlAll(int port, bool allSoundOff);
    std::array<uint8_t, 8> volumeMessage() const;
    // After what waits for the module, or at once when nothing does.
    void sendVolume();
    // At once.
    void putVolume(int port);

    int sampleRate_;
    int64_t resetPauseFrames_;
    Port ports_[2];
    uint32_t frames_ = 0;  // in this cycle
    uint32_t offset_ = 0;  // where in this cycle the scheduler stands
    int64_t clock_ = 0;    // frames before this cycle, since the target was made

    double volume_ = 1.0;     // the user's
    double fade_ = 1.0;       // a looped song's fade-out
    int songVolume_ = 16383;  // the song's universal master volume, 14 bits
    std::atomic<uint64_t> lost_{0};
};

}  // namespace qvt
