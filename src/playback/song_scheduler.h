#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "midi_file.h"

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
};

// How long a song's notes may ring after its end before they are cut, in seconds: in the player,
// in qvt render and wherever else a song is played out.
constexpr double kTailSeconds = 2.0;

// Where a play ended, in samples of the scheduler's clock.
struct PlayEnd {
    int64_t startSample = 0;  // where the song's time 0 fell
    int64_t endSample = 0;    // where the song's last event fell
};

// Plays songs into a SynthTarget in step with the samples it renders. The clock counts the frames
// rendered since the scheduler was made; a song started between two render calls has its time 0
// at the first frame of the next one. Not thread-safe: the owner serialises the calls.
//
// A song's end can be reported a little ahead of time (`lookaheadSeconds`), so that whoever
// starts the next song in response has that long to do it: a song started while the current
// one is in that last stretch begins exactly at its end, with no gap between the two.
class SongScheduler {
public:
    using EndedCallback = std::function<void(const PlayEnd&)>;
    // Takes a song the scheduler lets go of, so that its memory can be freed elsewhere.
    using RetireCallback = std::function<void(std::shared_ptr<const MidiSong>&&)>;

    // `quantum`: chunk boundaries fall on multiples of it (the synthesizer's own block size;
    // 1 = exact samples). `tailSeconds`: how long notes may ring after the end before they are
    // cut.
    SongScheduler(SynthTarget& target, int sampleRate, int quantum = 1,
                  double tailSeconds = kTailSeconds, double lookaheadSeconds = 0.0);

    // Starts `song`: at the current song's end when that has been reported already, otherwise at
    // once, silencing and resetting whatever sounds first. `onEnded` is called from inside
    // render() when the song's end is reached (less the lookahead).
    void start(std::shared_ptr<const MidiSong> song, EndedCallback onEnded = {});
    // Silences at once and forgets the song; no end is reported for it. A song whose end has
    // been reported already plays its last stretch out and is then released as at any end.
    void stop();

    // How far ahead of its end a song started from now on reports that end.
    void setLookahead(int64_t samples) { lookaheadSamples_ = std::max<int64_t>(0, samples); }
    int64_t lookahead() const { return lookaheadSamples_; }
    // Songs let go of are handed to `retire` instead of being freed inside render() and the
    // other members: for a caller on a thread that must not free memory.
    void setRetire(RetireCallback retire) { retire_ = std::move(retire); }

    // Renders `frames` frames, sending each event before the chunk that begins at or after its
    // time (exactly at its sample when quantum is 1).
    void render(float* left, float* right, int frames);

    // A song is playing or waiting to begin, and its end has not been reported.
    bool playing() const { return state_ == State::Playing || queued_ != nullptr; }
    // Anything to do: a song, or the tail after the end still ringing.
    bool active() const { return state_ != State::Idle; }
    int64_t position() const { return position_; }
    int sampleRate() const { return sampleRate_; }
    int64_t sampleOf(int64_t timeUs) const;

private:
    enum class State { Idle, Playing, Ending, Tail };

    void begin(std::shared_ptr<const MidiSong> song, EndedCallback onEnded, int64_t at);
    void advance();
    void dispatchDue();
    int64_t nextBoundary() const;
    int64_t roundUp(int64_t sample) const;
    void drop(std::shared_ptr<const MidiSong>& song);

    SynthTarget& target_;
    int sampleRate_;
    int quantum_;
    int64_t tailSamples_;
    int64_t lookaheadSamples_;
    State state_ = State::Idle;
    int64_t position_ = 0;
    std::shared_ptr<const MidiSong> song_;
    EndedCallback onEnded_;
    size_t next_ = 0;
    int64_t songStart_ = 0;
    int64_t songEnd_ = 0;
    int64_t reportAt_ = 0;
    int64_t tailEnd_ = 0;
    std::shared_ptr<const MidiSong> queued_;
    EndedCallback queuedOnEnded_;
    RetireCallback retire_;
    bool dirty_ = false;  // the target may hold a song's state: reset before the next one
};

}  // namespace qvt
