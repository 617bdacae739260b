#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "qvt/core/midi_file.h"
#include "song_scheduler.h"
#include "spsc_ring.h"

// What passes between the engine's threads (the thread map is at the top of synth_engine.h), and
// the rules each side keeps:
//  - commands, controlling thread -> audio thread: a lock-free queue of Start, Stop and Seek
//    commands (what a seek or a start past the song's beginning sends the synth is prepared with
//    the command, on the controlling thread),
//    numbered in the order they are posted. The audio thread takes them at the start of a block
//    and, once their effect is published, acknowledges the last one taken (an atomic counter the
//    controlling thread polls). While no output runs, the controlling thread may drop what is
//    left in the queue itself.
//  - retired songs, audio thread -> notifier thread: the songs the audio thread lets go of, since
//    it frees no memory; the notifier thread frees them.
//  - the published state, audio thread -> every thread: the clock, the play's state and the last
//    end, written as one unit under a sequence counter (odd while a write is under way). Any
//    thread reads a consistent copy without a lock and without ever holding up the writer. While
//    no output runs, the controlling thread publishes instead of the audio thread.
// Each queue has exactly one producer and one consumer at a time. Nothing here locks, allocates or
// frees memory on the audio thread's side: the queues' slots are made with the handover.

namespace qvt {

struct EngineCommand {
    enum class Kind { Start, Stop, Seek } kind = Kind::Stop;
    std::shared_ptr<const MidiSong> song;  // Start only
    uint64_t play = 0;                     // Start only: the play whose end is reported
    PlayOptions options;                   // Start only
    // Start and Seek: makeChase() of the song at the place it goes to (null: from its start).
    std::shared_ptr<const MidiSong> chase;
    const MidiSong* seekSong = nullptr;  // Seek only: the song it was made for
    int64_t seekUs = 0;                  // Seek only
    uint64_t sequence = 0;               // given by AudioHandover::post()
};

// A Start command for `song` (its play to be numbered by the caller), with what a start past the
// song's beginning sends the target made here, on the controlling thread.
EngineCommand startCommand(std::shared_ptr<const MidiSong> song, const PlayOptions& options);
// A Seek command to `seconds` of `song`, with its chase made here: even past the end, so that the
// audio thread never has to.
EngineCommand seekCommand(const std::shared_ptr<const MidiSong>& song, double seconds);

// What the audio thread publishes after every block and every command.
struct PlayState {
    int64_t clock = 0;      // frames rendered: the scheduler's position
    int64_t songStart = 0;  // on that clock
    int64_t songLength = 0;
    int64_t songStop = 0;  // where stop() cut the song short
    bool playing = false;
    bool active = false;  // a song, or the tail after its end, still sounds
    bool hasLastEnd = false;
    PlayEnd lastEnd;
    // The song time at clock sample anchorClock; from there the song moves `rate` of its
    // samples per clock sample.
    int64_t anchorClock = 0;
    int64_t anchorSongUs = 0;
    double rate = 1.0;
    int64_t songLengthUs = 0;
    uint64_t seekCount = 0;  // seeks and loop jumps
};

// Where the song of `state` is as heard, in seconds of its own time, when what is heard left the
// scheduler `lagFrames` ago: at most its length, no further than where a stop cut it short.
inline double heardSeconds(const PlayState& state, int64_t lagFrames, int sampleRate) {
    const int64_t heard = std::min(state.clock, state.songStop) - lagFrames;
    double us = double(state.anchorSongUs);
    if (heard > state.anchorClock)
        us += double(heard - state.anchorClock) * state.rate * 1e6 / sampleRate;
    return std::clamp(us, 0.0, double(state.songLengthUs)) / 1e6;
}

class AudioHandover {
public:
    // --- commands ---

    // Controlling thread: numbers `command` after the one before and queues it. Returns its
    // number; 0 when the queue is full (`command` is left as it was but for its number).
    uint64_t post(EngineCommand& command);
    // Controlling thread: whether the audio thread has acknowledged command `sequence`.
    bool acknowledged(uint64_t sequence) const {
        return acknowledged_.load(std::memory_order_acquire) >= sequence;
    }
    // Audio thread: the next command; false when none waits.
    bool take(EngineCommand& command) { return commands_.pop(command); }
    // Audio thread: the commands up to `sequence` are applied and their effect published.
    void acknowledge(uint64_t sequence) {
        acknowledged_.store(sequence, std::memory_order_release);
    }
    // Any thread: commands wait to be taken.
    bool commandsWaiting() const { return !commands_.empty(); }
    // Controlling thread, while no output runs: the commands not taken are dropped, and
    // acknowledged as if they had been.
    void dropCommands();

    // --- retired songs ---

    // Audio thread: hands `song` over to be freed; false when the queue is full (`song` is left
    // as it was).
    bool retire(std::shared_ptr<const MidiSong>& song) { return retired_.push(song); }
    // Notifier thread: frees the songs handed over.
    void freeRetired();

    // --- published state ---

    // Audio thread, or the controlling thread while no output runs.
    void publish(const PlayState& state);
    // Any thread: the last state published, consistent.
    PlayState read() const;

private:
    SpscRing<EngineCommand, 16> commands_;
    uint64_t posted_ = 0;  // controlling thread only
    std::atomic<uint64_t> acknowledged_{0};

    SpscRing<std::shared_ptr<const MidiSong>, 64> retired_;

    struct {
        std::atomic<uint64_t> sequence{0};
        std::atomic<int64_t> clock{0}, songStart{0}, songLength{0}, songStop{0}, endStart{0},
            endEnd{0};
        std::atomic<bool> playing{false}, active{false}, hasLastEnd{false};
        std::atomic<int64_t> anchorClock{0}, anchorSongUs{0}, songLengthUs{0};
        std::atomic<double> rate{1.0};
        std::atomic<uint64_t> seekCount{0};
    } published_;
};

}  // namespace qvt
