#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "loop_plan.h"
#include "qvt/core/midi_file.h"
#include "qvt/device/sequencer_device.h"
#include "qvt/playback/song_play.h"
#include "qvt/playback/synth_target.h"
#include "seek_ramp.h"
#include "timeline.h"

namespace qvt {

// How long the sound fades out before a seek cuts it, in seconds: short enough not to be heard
// as a delay, long enough not to click.
constexpr double kSeekRampSeconds = 0.005;

// What keeps a block's work bounded whatever a song holds: a render call sends messages worth
// at most kWorkPerFrame for each frame it renders (and kMinWorkPerCall in any call). A note-on
// starts voices and costs the synth many times what a controller or a held reset does; a loop's
// jump back lets go of every channel's notes. Ordinary songs use a sliver of it; a song that
// would send more plays late, its time held while the rest goes out block by block.
constexpr int kWorkPerFrame = 16;
constexpr int kMinWorkPerCall = 1024;
constexpr int kNoteOnWork = 32;
constexpr int kLoopJumpWork = 64;
constexpr int kMessageWork = 1;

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
    // `options` say where the play begins and how it loops; `chase` is makeChase(*song,
    // options.startUs), prepared by the caller on a thread that may allocate (made here when
    // null and the play does not begin at 0).
    void start(std::shared_ptr<const MidiSong> song, EndedCallback onEnded = {},
               const PlayOptions& options = {}, std::shared_ptr<const MidiSong> chase = nullptr);
    // Silences at once and forgets the song; no end is reported for it. A song whose end has
    // been reported already plays its last stretch out and is then released as at any end.
    void stop();

    // Moves the song that plays to `timeUs` of its time. The sound fades out over
    // kSeekRampSeconds; then the target is silenced and reset and sent `chase` (makeChase(song,
    // timeUs): made here when null, which allocates), and the song goes on from there. Past the
    // song's end, the end is reported as its end would be and the song ends a lookahead later.
    // `song`, when given, must be the song that plays, or nothing happens. Returns false,
    // doing nothing, when no song plays or its end has been reported already.
    bool seek(int64_t timeUs, std::shared_ptr<const MidiSong> chase = nullptr,
              const MidiSong* song = nullptr);
    // Scales the tempo from now on, for this song and the later ones; clamped to kMinRate to
    // kMaxRate. The pitch stays.
    void setRate(double rate);
    double rate() const { return timeline_.rate(); }
    // Seeks and loop jumps since the scheduler was made.
    uint64_t seekCount() const { return seekCount_; }
    // Where the song is in its own time, at the current position: rate, seeks and loops
    // followed; the target of a seek that is under way. 0 when no song plays.
    int64_t songTimeUs() const;
    // The song time at the scheduler's clock sample `anchorSample()`; from there the song moves
    // `rate()` samples of its time per sample of the clock (until the next seek, loop jump or
    // rate change, which move the anchor). For a reader that needs song time at another clock
    // sample. While a seek is under way: its target, where the ramp down ends.
    int64_t anchorSample() const { return ramp_.active() ? ramp_.end() : timeline_.anchorOut(); }
    int64_t anchorSongUs() const;
    // The song's length in its own time.
    int64_t songLengthUs() const { return timeline_.usOf(lengthSamples_); }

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
    bool playing() const { return state_ == State::Playing || queued_.song != nullptr; }
    // Anything to do: a song, or the tail after the end still ringing.
    bool active() const { return state_ != State::Idle; }
    int64_t position() const { return position_; }
    int sampleRate() const { return timeline_.sampleRate(); }
    int64_t sampleOf(int64_t timeUs) const;

private:
    // Idle -> Playing (start) -> Ending (the end reported) -> Tail (the notes let go) -> Idle.
    // A song started while Ending waits in the queue and begins exactly at the end.
    enum class State { Idle, Playing, Ending, Tail };

    struct Queued {
        std::shared_ptr<const MidiSong> song;
        EndedCallback onEnded;
        PlayOptions options;
        std::shared_ptr<const MidiSong> chase;
    };

    // Makes the transitions due at the current position, each one function.
    void advance();
    void begin(Queued&& play, int64_t at);
    void playDue();
    void reportEnd();
    void letGo();
    void silenceTail();

    void moveTo(int64_t timeUs, std::shared_ptr<const MidiSong> chase);
    bool spend(int work);
    bool sendChase();
    void holdLate();
    void finishSeek();
    void jumpToLoopStart(int64_t at);
    void findEnd();
    void applyGain(float* left, float* right, int frames);
    int64_t outputOfEvent(size_t index) const;
    void dispatchDue();
    int64_t nextBoundary() const;
    int64_t roundUp(int64_t sample) const;
    void drop(std::shared_ptr<const MidiSong>& song);

    SynthTarget& target_;
    int quantum_;
    int64_t tailSamples_;
    int64_t lookaheadSamples_;
    State state_ = State::Idle;
    int64_t position_ = 0;  // the clock

    // The song and where its events stand.
    std::shared_ptr<const MidiSong> song_;
    size_t next_ = 0;
    size_t loopStartIndex_ = 0;
    int64_t lengthSamples_ = 0;  // in song samples
    Timeline timeline_;
    LoopPlan loop_;
    SeekRamp ramp_;
    std::shared_ptr<const MidiSong> seekChase_;  // sent when the ramp is down
    std::shared_ptr<const MidiSong> chase_;      // going out, from chaseNext_ on
    size_t chaseNext_ = 0;
    uint64_t seekCount_ = 0;
    // What this render call may still send; whether it left something due for the next.
    int64_t budget_ = 0;
    bool late_ = false;

    // The end report: where the play began and ends on the clock, and when that is told.
    EndedCallback onEnded_;
    int64_t songStart_ = 0;
    int64_t songEnd_ = 0;
    int64_t reportAt_ = 0;
    int64_t tailEnd_ = 0;  // where the notes still ringing are cut

    Queued queued_;
    RetireCallback retire_;
    bool dirty_ = false;  // the target may hold a song's state: reset before the next one
};

}  // namespace qvt
