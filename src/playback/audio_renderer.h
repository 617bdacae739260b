#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "audio_handover.h"
#include "audio_source.h"
#include "end_notifier.h"
#include "limiter.h"
#include "qvt/playback/synth_engine.h"
#include "song_scheduler.h"

namespace qvt {

// How far ahead of its end a song reports it, in frames: endLeadFrames() of the most the output
// asks for at once. Set by whoever opens an output, raised by the output's thread when its
// requests grow, read by the audio thread at every block and by the controlling thread. Any
// thread; it takes no lock.
class EndLead {
public:
    explicit EndLead(int sampleRate) : sampleRate_(sampleRate) {}

    // An output opens that asks for up to `frames` frames at once.
    void reset(int frames) {
        frames_.store(endLeadFrames(frames, sampleRate_), std::memory_order_release);
    }
    // From now on it may ask for up to `frames`: the lead grows, never shrinks.
    void raise(int frames);
    int64_t frames() const { return frames_.load(std::memory_order_acquire); }

private:
    int sampleRate_;
    std::atomic<int64_t> frames_{0};
};

// The engine's audio thread (the thread map is at the top of synth_engine.h): what the output
// calls for every block. It takes the commands the controlling thread posted to the handover,
// plays the songs into the target through its SongScheduler, passes the sound through its
// Limiter, and publishes the play's state to the handover after every command and every block;
// a song's end goes to the notifier. Inside render() and busy() it takes no lock, allocates and
// frees nothing (retired songs go back through the handover) and does no file I/O.
class AudioRenderer final : public AudioSource {
public:
    // `quantum`: the target's block size. `rate`: the tempo scale the controlling thread asks for,
    // and `lead` the end lead; both are read at every block and must outlive the renderer, as
    // must `handover`, `notifier` and `target`. `monitor` sees every block as it goes out.
    AudioRenderer(AudioHandover& handover, EndNotifier& notifier, SynthTarget& target,
                  int sampleRate, int quantum, const std::atomic<double>& rate, EndLead& lead,
                  BlockMonitor monitor = {});

    // Preparation thread: the target can sound (its SoundFont is in). Until then every block is
    // silence, and neither the target nor the scheduler is touched.
    void setReady() { ready_.store(true, std::memory_order_release); }
    // Controlling thread: a gain on the sound from the next block on, for an output without a
    // volume of its own.
    void setGain(float gain) { gain_.store(gain, std::memory_order_release); }
    // Controlling thread, once seek command `sequence` has been acknowledged: whether the
    // scheduler took it.
    bool seekAccepted(uint64_t sequence) const {
        return acceptedSeek_.load(std::memory_order_acquire) == sequence;
    }
    // Controlling thread, while no output runs: the song is silenced and what the limiter held
    // back is dropped (the old output never played it), and that state is published.
    void restart();

    // --- the audio thread ---

    void render(float* left, float* right, int frames) override;
    // Unpaced, the file output renders only while something sounds or a command waits.
    bool busy() const override;
    // The output's thread: a stream that grows its buffer after an underflow may be asked for
    // more at once, so the end is reported earlier from the next song on.
    void requestGrown(int frames) override;

private:
    void takeCommands();
    void applyStart(EngineCommand& command);
    void applySeek(EngineCommand& command);
    void applyStop();
    void publish();

    AudioHandover& handover_;
    EndNotifier& notifier_;
    const std::atomic<double>& rate_;
    EndLead& lead_;
    BlockMonitor monitor_;

    // Set by the other threads, taken at the next block.
    std::atomic<bool> ready_{false};
    std::atomic<float> gain_{1.0f};
    // Written at the audio thread's blocks, read by the controlling thread.
    std::atomic<uint64_t> acceptedSeek_{0};  // the last seek command the scheduler took

    // The audio thread's alone once ready_ is set (and the controlling thread's in restart()).
    SongScheduler scheduler_;
    Limiter limiter_;  // made here, so that it allocates nothing later
    PlayEnd lastEnd_;
    bool hasLastEnd_ = false;
    uint64_t endReported_ = 0;  // the play whose end this block reported
    int64_t songStart_ = 0;     // on the scheduler's clock
    int64_t songLength_ = 0;    // in samples
    int64_t songStop_ = std::numeric_limits<int64_t>::max();  // where a stop cut the song short
    int64_t songLengthUs_ = 0;
};

}  // namespace qvt
