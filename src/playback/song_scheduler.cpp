#include "song_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "chase.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

SongScheduler::SongScheduler(SynthTarget& target, int sampleRate, int quantum, double tailSeconds,
                             double lookaheadSeconds)
    : target_(target),
      quantum_(std::max(1, quantum)),
      tailSamples_(int64_t(tailSeconds * sampleRate)),
      lookaheadSamples_(int64_t(lookaheadSeconds * sampleRate)),
      timeline_(sampleRate),
      ramp_(int64_t(kSeekRampSeconds * sampleRate)) {}

int64_t SongScheduler::sampleOf(int64_t timeUs) const {
    return timeline_.sampleOf(timeUs);
}

int64_t SongScheduler::anchorSongUs() const {
    if (ramp_.active()) return std::min(ramp_.targetUs(), timeline_.usOf(lengthSamples_));
    return timeline_.usOf(timeline_.anchorSong());
}

int64_t SongScheduler::songTimeUs() const {
    if (state_ != State::Playing && state_ != State::Ending) return 0;
    if (ramp_.active()) return std::min(ramp_.targetUs(), timeline_.usOf(lengthSamples_));
    const int64_t at = position_ < timeline_.anchorOut() ? timeline_.anchorSong()
                                                         : timeline_.songSampleAt(position_);
    return timeline_.usOf(std::clamp<int64_t>(at, 0, lengthSamples_));
}

void SongScheduler::start(std::shared_ptr<const MidiSong> song, EndedCallback onEnded,
                          const PlayOptions& options, std::shared_ptr<const MidiSong> chase) {
    if (!song) {
        drop(chase);
        return;
    }
    Queued play{std::move(song), std::move(onEnded), options, std::move(chase)};
    if (state_ == State::Ending) {
        drop(queued_.song);
        drop(queued_.chase);
        queued_ = std::move(play);
        return;
    }
    begin(std::move(play), position_);
}

void SongScheduler::begin(Queued&& play, int64_t at) {
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
    }
    drop(song_);
    drop(seekChase_);
    drop(chase_);
    song_ = std::move(play.song);
    onEnded_ = std::move(play.onEnded);
    next_ = 0;
    songStart_ = at;
    lengthSamples_ = timeline_.sampleOf(song_->playedLengthUs());
    timeline_.anchor(at, 0);
    ramp_.clear();
    const PlayOptions& o = play.options;
    loop_ = LoopPlan(o, lengthSamples_, timeline_);
    loopStartIndex_ = loop_.looping() ? firstEventAt(*song_, o.loopStartUs) : 0;
    state_ = State::Playing;
    dirty_ = true;
    if (o.startUs > 0) {
        if (!play.chase) play.chase = makeChase(*song_, o.startUs);
        moveTo(o.startUs, std::move(play.chase));
    } else {
        findEnd();
    }
    drop(play.chase);
}

// Where the play ends on the clock, and where that is reported.
void SongScheduler::findEnd() {
    songEnd_ = loop_.endOn(timeline_, lengthSamples_);
    if (state_ == State::Playing) reportAt_ = std::max(position_, songEnd_ - lookaheadSamples_);
}

void SongScheduler::drop(std::shared_ptr<const MidiSong>& song) {
    if (song && retire_) retire_(std::move(song));
    song.reset();
}

void SongScheduler::stop() {
    drop(queued_.song);
    drop(queued_.chase);
    queued_.onEnded = nullptr;
    onEnded_ = nullptr;
    if (state_ == State::Ending) return;
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
        dirty_ = false;
    }
    state_ = State::Idle;
    ramp_.clear();
    loop_ = LoopPlan();
    drop(seekChase_);
    drop(chase_);
    drop(song_);
}

bool SongScheduler::seek(int64_t timeUs, std::shared_ptr<const MidiSong> chase,
                         const MidiSong* song) {
    // Nothing to move: no song plays, its end has been reported (whoever was told may be
    // starting the next one), or the caller means a song that no longer plays.
    if (state_ != State::Playing || (song && song != song_.get())) {
        drop(chase);
        return false;
    }
    timeUs = std::max<int64_t>(0, timeUs);
    if (!chase && timeUs < timeline_.usOf(lengthSamples_)) chase = makeChase(*song_, timeUs);
    drop(seekChase_);
    seekChase_ = std::move(chase);
    ramp_.aim(timeUs, position_);
    ++seekCount_;
    return true;
}

// The song goes on from `timeUs`, the target set up by `chase`, with no sound of before left.
// The chase goes out before the song's events, within the budget of each render call.
void SongScheduler::moveTo(int64_t timeUs, std::shared_ptr<const MidiSong> chase) {
    target_.silenceAll();
    target_.reset();
    ramp_.clear();
    drop(chase_);
    const int64_t at = timeline_.sampleOf(timeUs);
    if (at >= lengthSamples_) {
        // Past the end: it is reported now, and the song ends once the lookahead has passed.
        next_ = song_->events.size();
        loop_ = LoopPlan();
        timeline_.anchor(position_ + lookaheadSamples_, lengthSamples_);
        findEnd();
        return;
    }
    if (chase && !chase->events.empty()) {
        chase_ = std::move(chase);
        chaseNext_ = 0;
    }
    drop(chase);
    next_ = firstEventAt(*song_, timeUs);
    // Events land on the synthesizer's blocks: at the song's own rate the song is placed a
    // fraction of a block early so that they fall on the blocks they would fall on had it
    // played from its start, each note as far from the others as then.
    const int64_t offset =
        timeline_.rate() == 1.0 ? ((at - position_) % quantum_ + quantum_) % quantum_ : 0;
    timeline_.anchor(position_, at - offset);
    loop_.movedTo(at);
    findEnd();
}

// The seek's ramp is down: the song moves to its target.
void SongScheduler::finishSeek() {
    std::shared_ptr<const MidiSong> chase = std::move(seekChase_);
    seekChase_ = nullptr;
    moveTo(ramp_.targetUs(), std::move(chase));
}

namespace {

int workOf(const MidiEvent& e) {
    const bool noteOn = e.kind == MidiEvent::Kind::Channel &&
                        midi::messageType(e.status) == midi::kNoteOn && e.data2 > 0;
    return noteOn ? kNoteOnWork : kMessageWork;
}

}  // namespace

// `work` more in this render call, if the budget allows; otherwise the rest is late.
bool SongScheduler::spend(int work) {
    if (budget_ > 0) {
        budget_ -= work;
        return true;
    }
    late_ = true;
    return false;
}

// The chase going out: true once it is all out.
bool SongScheduler::sendChase() {
    if (!chase_) return true;
    const std::vector<MidiEvent>& events = chase_->events;
    while (chaseNext_ < events.size()) {
        const MidiEvent& e = events[chaseNext_];
        if (!spend(workOf(e))) return false;
        ++chaseNext_;
        target_.send(e, chase_->payload(e));
    }
    drop(chase_);
    return true;
}

// What was due in this render call and did not go out goes first in the next: the song's time
// is held where it stopped, and everything after comes that much later.
void SongScheduler::holdLate() {
    late_ = false;
    if (state_ != State::Playing && state_ != State::Ending) return;
    // A seek moves the song anyway; a song anchored ahead (past its end) sends nothing.
    if (ramp_.active() || position_ < timeline_.anchorOut()) return;
    int64_t at = timeline_.songSampleAt(position_);
    if (chase_)
        at = std::min(at, timeline_.anchorSong());
    else if (next_ < song_->events.size())
        at = std::min(at, timeline_.sampleOf(song_->events[next_].timeUs));
    if (loop_.looping()) at = std::min(at, loop_.endSample());
    timeline_.anchor(position_, at);
    // A reported end stays where it was told; the song is cut there.
    if (state_ == State::Playing) findEnd();
}

void SongScheduler::jumpToLoopStart(int64_t at) {
    target_.releaseAll();
    loop_.jumpAt(at);
    next_ = loopStartIndex_;
    timeline_.anchor(at, loop_.startSample());
    ++seekCount_;
    if (state_ == State::Playing) findEnd();
}

void SongScheduler::setRate(double rate) {
    rate = clampRate(rate);
    if (rate == timeline_.rate()) return;
    if (state_ == State::Playing || state_ == State::Ending) {
        timeline_.setRate(rate, position_);
        // A reported end stays where it was reported: the song ends there, a faster one having
        // played out, a slower one cut as a stop cuts it.
        if (state_ == State::Playing) findEnd();
    } else {
        timeline_.setRate(rate);
    }
}

int64_t SongScheduler::roundUp(int64_t sample) const {
    return (sample + quantum_ - 1) / quantum_ * quantum_;
}

int64_t SongScheduler::outputOfEvent(size_t index) const {
    return timeline_.outputOf(timeline_.sampleOf(song_->events[index].timeUs));
}

void SongScheduler::dispatchDue() {
    const std::vector<MidiEvent>& events = song_->events;
    while (next_ < events.size() && outputOfEvent(next_) <= position_) {
        const MidiEvent& event = events[next_];
        if (!spend(workOf(event))) return;
        ++next_;
        if (event.kind != MidiEvent::Kind::Meta) target_.send(event, song_->payload(event));
    }
}

// Playing or Ending: a seek whose ramp is down moves the song; then what is due is sent, the
// song going back at the loop's end as often as that falls before now and before the play's end.
void SongScheduler::playDue() {
    if (ramp_.over(position_)) finishSeek();
    if (ramp_.active() || !sendChase()) return;
    for (;;) {
        dispatchDue();
        if (late_ || !loop_.looping()) break;
        const int64_t loopEnd = timeline_.outputOf(loop_.endSample());
        if (loopEnd > position_ || loopEnd >= songEnd_) break;
        if (!spend(kLoopJumpWork)) break;
        jumpToLoopStart(loopEnd);
    }
}

// Playing -> Ending.
void SongScheduler::reportEnd() {
    state_ = State::Ending;
    // One report per play; the callback may not call back into this object.
    EndedCallback onEnded = std::move(onEnded_);
    onEnded_ = nullptr;
    if (onEnded) onEnded(PlayEnd{songStart_, songEnd_});
}

// Ending -> Tail: the notes ring out, or after a fade are silent already.
void SongScheduler::letGo() {
    if (loop_.fading())
        target_.silenceAll();
    else
        target_.releaseAll();
    state_ = State::Tail;
    tailEnd_ = position_ + tailSamples_;
    ramp_.clear();
    drop(seekChase_);
    drop(chase_);
}

// Tail -> Idle.
void SongScheduler::silenceTail() {
    target_.silenceAll();
    state_ = State::Idle;
    loop_ = LoopPlan();
}

void SongScheduler::advance() {
    if (state_ == State::Playing || state_ == State::Ending) playDue();
    if (state_ == State::Playing && !ramp_.active() && reportAt_ <= position_) reportEnd();
    if (state_ == State::Ending && songEnd_ <= position_) {
        letGo();
        if (queued_.song) {
            // Exactly at the end, even when that fell inside the last chunk.
            Queued next = std::move(queued_);
            queued_ = Queued{};
            begin(std::move(next), songEnd_);
            advance();
            return;
        }
    }
    if (state_ == State::Tail && (position_ >= tailEnd_ || !target_.sounding())) silenceTail();
}

int64_t SongScheduler::nextBoundary() const {
    int64_t boundary = std::numeric_limits<int64_t>::max();
    switch (state_) {
        case State::Playing:
            boundary = roundUp(reportAt_);
            [[fallthrough]];
        case State::Ending:
            boundary = std::min(boundary, roundUp(songEnd_));
            if (ramp_.active()) {
                boundary = std::min(boundary, roundUp(ramp_.end()));
                break;
            }
            if (late_) break;  // nothing more goes out in this call
            if (next_ < song_->events.size())
                boundary = std::min(boundary, roundUp(outputOfEvent(next_)));
            if (loop_.looping())
                boundary = std::min(boundary, roundUp(timeline_.outputOf(loop_.endSample())));
            break;
        case State::Tail:
            boundary = roundUp(tailEnd_);
            break;
        case State::Idle:
            break;
    }
    return boundary;
}

// The fade of a looped song's end and the ramp down before a seek.
void SongScheduler::applyGain(float* left, float* right, int frames) {
    if (!loop_.fading() && !ramp_.active()) return;
    if (loop_.fading()) target_.fade(loop_.gainAt(position_));
    for (int i = 0; i < frames; ++i) {
        const float gain = float(loop_.gainAt(position_ + i) * ramp_.gainAt(position_ + i));
        left[i] *= gain;
        right[i] *= gain;
    }
}

void SongScheduler::render(float* left, float* right, int frames) {
    budget_ = std::max<int64_t>(kMinWorkPerCall, int64_t(frames) * kWorkPerFrame);
    int done = 0;
    while (done < frames) {
        advance();
        int chunk = frames - done;
        const int64_t boundary = nextBoundary();
        if (boundary > position_ && boundary - position_ < chunk) chunk = int(boundary - position_);
        target_.render(left + done, right + done, chunk);
        applyGain(left + done, right + done, chunk);
        position_ += chunk;
        done += chunk;
    }
    // What falls on the last frame is done now rather than a block later.
    advance();
    if (late_) holdLate();
}

}  // namespace qvt
