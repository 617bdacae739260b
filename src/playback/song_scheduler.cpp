#include "song_scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "chase.h"

namespace qvt {

SongScheduler::SongScheduler(SynthTarget& target, int sampleRate, int quantum, double tailSeconds,
                             double lookaheadSeconds)
    : target_(target),
      sampleRate_(sampleRate),
      quantum_(std::max(1, quantum)),
      tailSamples_(int64_t(tailSeconds * sampleRate)),
      lookaheadSamples_(int64_t(lookaheadSeconds * sampleRate)),
      rampSamples_(std::max<int64_t>(1, int64_t(kSeekRampSeconds * sampleRate))) {}

int64_t SongScheduler::sampleOf(int64_t timeUs) const {
    if (timeUs <= 0) return 0;
    return (timeUs * sampleRate_ + 500000) / 1000000;
}

int64_t SongScheduler::usOf(int64_t samples) const {
    return samples * 1000000 / sampleRate_;
}

// Clock samples that `songSamples` of song time last at the current rate.
int64_t SongScheduler::toOutput(int64_t songSamples) const {
    if (rate_ == 1.0) return songSamples;
    return int64_t(std::ceil(double(songSamples) / rate_));
}

int64_t SongScheduler::outputOf(int64_t songSample) const {
    return anchorOut_ + toOutput(songSample - anchorSong_);
}

int64_t SongScheduler::songSampleAt(int64_t position) const {
    if (rate_ == 1.0) return anchorSong_ + (position - anchorOut_);
    return anchorSong_ + int64_t(std::floor(double(position - anchorOut_) * rate_));
}

int64_t SongScheduler::anchorSongUs() const {
    if (seeking_) return std::min(seekUs_, usOf(lengthSamples_));
    return usOf(anchorSong_);
}

int64_t SongScheduler::songTimeUs() const {
    if (state_ != State::Playing && state_ != State::Ending) return 0;
    if (seeking_) return std::min(seekUs_, usOf(lengthSamples_));
    const int64_t at = position_ < anchorOut_ ? anchorSong_ : songSampleAt(position_);
    return usOf(std::clamp<int64_t>(at, 0, lengthSamples_));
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
    song_ = std::move(play.song);
    onEnded_ = std::move(play.onEnded);
    next_ = 0;
    songStart_ = at;
    lengthSamples_ = sampleOf(song_->playedLengthUs());
    anchorOut_ = at;
    anchorSong_ = 0;
    seeking_ = false;
    fading_ = false;
    const PlayOptions& o = play.options;
    looping_ = o.loops > 0 && o.loopStartUs >= 0 && o.loopStartUs < o.loopEndUs &&
               sampleOf(o.loopEndUs) <= lengthSamples_ &&
               sampleOf(o.loopStartUs) < sampleOf(o.loopEndUs);
    loopsLeft_ = looping_ ? o.loops : 0;
    loopStartSample_ = sampleOf(o.loopStartUs);
    loopEndSample_ = sampleOf(o.loopEndUs);
    loopStartIndex_ = looping_ ? firstEventAt(*song_, o.loopStartUs) : 0;
    fadeSamples_ = looping_ ? std::max<int64_t>(0, int64_t(o.fadeSeconds * sampleRate_)) : 0;
    state_ = State::Playing;
    dirty_ = true;
    if (o.startUs > 0) {
        if (!play.chase) play.chase = makeChase(*song_, o.startUs);
        moveTo(o.startUs, play.chase);
    } else {
        findEnd();
    }
    drop(play.chase);
}

// Where the play ends on the clock, from the anchor, the loops left and the fade; and where its
// end is reported.
void SongScheduler::findEnd() {
    if (fading_) {
        songEnd_ = fadeStart_ + fadeSamples_;
    } else if (looping_) {
        // To the loop's end, then once through the loop for every jump left.
        const int64_t passes = loopEndSample_ - anchorSong_ +
                               int64_t(loopsLeft_) * (loopEndSample_ - loopStartSample_);
        songEnd_ = fadeSamples_ > 0
                       ? anchorOut_ + toOutput(passes) + fadeSamples_
                       : anchorOut_ + toOutput(passes + lengthSamples_ - loopEndSample_);
    } else {
        songEnd_ = outputOf(lengthSamples_);
    }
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
    seeking_ = false;
    fading_ = false;
    looping_ = false;
    drop(seekChase_);
    drop(song_);
}

bool SongScheduler::seek(int64_t timeUs, std::shared_ptr<const MidiSong> chase,
                         const MidiSong* song) {
    if (state_ != State::Playing || (song && song != song_.get())) {
        drop(chase);
        return false;
    }
    timeUs = std::max<int64_t>(0, timeUs);
    if (!chase && timeUs < usOf(lengthSamples_)) chase = makeChase(*song_, timeUs);
    drop(seekChase_);
    seekChase_ = std::move(chase);
    seekUs_ = timeUs;
    if (!seeking_) {
        seeking_ = true;
        rampStart_ = position_;
        rampEnd_ = position_ + rampSamples_;
    }
    ++seekCount_;
    return true;
}

// The song goes on from `timeUs`, the target set up by `chase`, with no sound of before left.
void SongScheduler::moveTo(int64_t timeUs, const std::shared_ptr<const MidiSong>& chase) {
    target_.silenceAll();
    target_.reset();
    seeking_ = false;
    const int64_t at = sampleOf(timeUs);
    if (at >= lengthSamples_) {
        // Past the end: it is reported now, and the song ends once the lookahead has passed.
        next_ = song_->events.size();
        looping_ = fading_ = false;
        anchorSong_ = lengthSamples_;
        anchorOut_ = position_ + lookaheadSamples_;
        findEnd();
        return;
    }
    if (chase)
        for (const MidiEvent& e : chase->events) target_.send(e, chase->payload(e));
    next_ = firstEventAt(*song_, timeUs);
    anchorOut_ = position_;
    // Events land on the synthesizer's blocks: at the song's own rate the song is placed a
    // fraction of a block early so that they fall on the blocks they would fall on had it
    // played from its start, each note as far from the others as then.
    const int64_t offset = rate_ == 1.0 ? ((at - anchorOut_) % quantum_ + quantum_) % quantum_ : 0;
    anchorSong_ = at - offset;
    // Beyond the loop's end the song plays on to its end.
    if (looping_ && !fading_ && at >= loopEndSample_) looping_ = false;
    findEnd();
}

void SongScheduler::jumpToLoopStart(int64_t at) {
    target_.releaseAll();
    if (loopsLeft_ > 0) {
        --loopsLeft_;
        if (loopsLeft_ == 0 && fadeSamples_ == 0) looping_ = false;
    } else if (!fading_) {
        fading_ = true;
        fadeStart_ = at;
    }
    next_ = loopStartIndex_;
    anchorSong_ = loopStartSample_;
    anchorOut_ = at;
    ++seekCount_;
    if (state_ == State::Playing) findEnd();
}

void SongScheduler::setRate(double rate) {
    rate = clampRate(rate);
    if (rate == rate_) return;
    if (state_ == State::Playing || state_ == State::Ending) {
        if (position_ > anchorOut_) {
            anchorSong_ = songSampleAt(position_);
            anchorOut_ = position_;
        }
        rate_ = rate;
        findEnd();
        // A reported end comes no earlier than now.
        if (state_ == State::Ending) songEnd_ = std::max(songEnd_, position_);
    } else {
        rate_ = rate;
    }
}

int64_t SongScheduler::roundUp(int64_t sample) const {
    return (sample + quantum_ - 1) / quantum_ * quantum_;
}

void SongScheduler::dispatchDue() {
    const std::vector<MidiEvent>& events = song_->events;
    while (next_ < events.size() && outputOf(sampleOf(events[next_].timeUs)) <= position_) {
        const MidiEvent& event = events[next_++];
        if (event.kind != MidiEvent::Kind::Meta) target_.send(event, song_->payload(event));
    }
}

// Does whatever is due at the current position.
void SongScheduler::advance() {
    if (state_ == State::Playing || state_ == State::Ending) {
        if (seeking_ && rampEnd_ <= position_) {
            std::shared_ptr<const MidiSong> chase = std::move(seekChase_);
            moveTo(seekUs_, chase);
            drop(chase);
        }
        for (;;) {
            if (!seeking_) dispatchDue();
            const int64_t loopEnd = outputOf(loopEndSample_);
            if (!looping_ || loopEnd > position_ || loopEnd >= songEnd_) break;
            jumpToLoopStart(loopEnd);
        }
        if (state_ == State::Playing && !seeking_ && reportAt_ <= position_) {
            state_ = State::Ending;
            // One report per play; the callback may not call back into this object.
            EndedCallback onEnded = std::move(onEnded_);
            onEnded_ = nullptr;
            if (onEnded) onEnded(PlayEnd{songStart_, songEnd_});
        }
        if (state_ == State::Ending && songEnd_ <= position_) {
            if (fading_)
                target_.silenceAll();  // faded out already
            else
                target_.releaseAll();
            state_ = State::Tail;
            tailEnd_ = position_ + tailSamples_;
            seeking_ = false;
            drop(seekChase_);
            if (queued_.song) {
                // Exactly at the end, even when that fell inside the last chunk.
                Queued next = std::move(queued_);
                queued_ = Queued{};
                begin(std::move(next), songEnd_);
                advance();
                return;
            }
        }
    }
    if (state_ == State::Tail && (position_ >= tailEnd_ || !target_.sounding())) {
        target_.silenceAll();
        state_ = State::Idle;
        fading_ = false;
    }
}

int64_t SongScheduler::nextBoundary() const {
    int64_t boundary = std::numeric_limits<int64_t>::max();
    switch (state_) {
        case State::Playing:
            boundary = roundUp(reportAt_);
            [[fallthrough]];
        case State::Ending:
            boundary = std::min(boundary, roundUp(songEnd_));
            if (seeking_) {
                boundary = std::min(boundary, roundUp(rampEnd_));
                break;
            }
            if (next_ < song_->events.size())
                boundary =
                    std::min(boundary, roundUp(outputOf(sampleOf(song_->events[next_].timeUs))));
            if (looping_) boundary = std::min(boundary, roundUp(outputOf(loopEndSample_)));
            break;
        case State::Tail:
            boundary = roundUp(tailEnd_);
            break;
        case State::Idle:
            break;
    }
    return boundary;
}

// The gain of the sound at clock sample `position`: the fade of a looped song's end, and the
// ramp down before a seek.
float SongScheduler::gainAt(int64_t position) const {
    double gain = 1.0;
    if (fading_ && fadeSamples_ > 0)
        gain = std::clamp(1.0 - double(position - fadeStart_) / double(fadeSamples_), 0.0, 1.0);
    if (seeking_)
        gain *= std::clamp(double(rampEnd_ - position) / double(rampEnd_ - rampStart_), 0.0, 1.0);
    return float(gain);
}

void SongScheduler::applyGain(float* left, float* right, int frames) {
    if (!fading_ && !seeking_) return;
    for (int i = 0; i < frames; ++i) {
        const float gain = gainAt(position_ + i);
        left[i] *= gain;
        right[i] *= gain;
    }
}

void SongScheduler::render(float* left, float* right, int frames) {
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
}

}  // namespace qvt
