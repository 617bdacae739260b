#include "song_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qvt {

SongScheduler::SongScheduler(SynthTarget& target, int sampleRate, int quantum, double tailSeconds,
                             double lookaheadSeconds)
    : target_(target),
      sampleRate_(sampleRate),
      quantum_(std::max(1, quantum)),
      tailSamples_(int64_t(tailSeconds * sampleRate)),
      lookaheadSamples_(int64_t(lookaheadSeconds * sampleRate)) {}

int64_t SongScheduler::sampleOf(int64_t timeUs) const {
    if (timeUs <= 0) return 0;
    return (timeUs * sampleRate_ + 500000) / 1000000;
}

void SongScheduler::start(std::shared_ptr<const MidiSong> song, EndedCallback onEnded) {
    if (!song) return;
    if (state_ == State::Ending) {
        drop(queued_);
        queued_ = std::move(song);
        queuedOnEnded_ = std::move(onEnded);
        return;
    }
    begin(std::move(song), std::move(onEnded), position_);
}

void SongScheduler::begin(std::shared_ptr<const MidiSong> song, EndedCallback onEnded, int64_t at) {
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
    }
    drop(song_);
    song_ = std::move(song);
    onEnded_ = std::move(onEnded);
    next_ = 0;
    songStart_ = at;
    int64_t lengthUs = song_->lengthUs;
    if (!song_->events.empty()) lengthUs = std::max(lengthUs, song_->events.back().timeUs);
    songEnd_ = songStart_ + sampleOf(lengthUs);
    reportAt_ = std::max(songStart_, songEnd_ - lookaheadSamples_);
    state_ = State::Playing;
    dirty_ = true;
}

void SongScheduler::drop(std::shared_ptr<const MidiSong>& song) {
    if (song && retire_) retire_(std::move(song));
    song.reset();
}

void SongScheduler::stop() {
    drop(queued_);
    queuedOnEnded_ = nullptr;
    onEnded_ = nullptr;
    if (state_ == State::Ending) return;
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
        dirty_ = false;
    }
    state_ = State::Idle;
    drop(song_);
}

int64_t SongScheduler::roundUp(int64_t sample) const {
    return (sample + quantum_ - 1) / quantum_ * quantum_;
}

void SongScheduler::dispatchDue() {
    const std::vector<MidiEvent>& events = song_->events;
    while (next_ < events.size() && songStart_ + sampleOf(events[next_].timeUs) <= position_) {
        const MidiEvent& event = events[next_++];
        if (event.kind != MidiEvent::Kind::Meta) target_.send(event, song_->payload(event));
    }
}

// Does whatever is due at the current position.
void SongScheduler::advance() {
    if (state_ == State::Playing || state_ == State::Ending) {
        dispatchDue();
        if (state_ == State::Playing && reportAt_ <= position_) {
            state_ = State::Ending;
            // One report per play; the callback may not call back into this object.
            EndedCallback onEnded = std::move(onEnded_);
            onEnded_ = nullptr;
            if (onEnded) onEnded(PlayEnd{songStart_, songEnd_});
        }
        if (state_ == State::Ending && songEnd_ <= position_) {
            target_.releaseAll();
            state_ = State::Tail;
            tailEnd_ = position_ + tailSamples_;
            if (queued_) {
                // Exactly at the end, even when that fell inside the last chunk.
                std::shared_ptr<const MidiSong> next = std::move(queued_);
                begin(std::move(next), std::move(queuedOnEnded_), songEnd_);
                queuedOnEnded_ = nullptr;
                advance();
                return;
            }
        }
    }
    if (state_ == State::Tail && (position_ >= tailEnd_ || !target_.sounding())) {
        target_.silenceAll();
        state_ = State::Idle;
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
            if (next_ < song_->events.size())
                boundary =
                    std::min(boundary, roundUp(songStart_ + sampleOf(song_->events[next_].timeUs)));
            break;
        case State::Tail:
            boundary = roundUp(tailEnd_);
            break;
        case State::Idle:
            break;
    }
    return boundary;
}

void SongScheduler::render(float* left, float* right, int frames) {
    int done = 0;
    while (done < frames) {
        advance();
        int chunk = frames - done;
        const int64_t boundary = nextBoundary();
        if (boundary > position_ && boundary - position_ < chunk) chunk = int(boundary - position_);
        target_.render(left + done, right + done, chunk);
        position_ += chunk;
        done += chunk;
    }
    // What falls on the last frame is done now rather than a block later.
    advance();
}

}  // namespace qvt
