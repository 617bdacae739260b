#include "song_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qvt {

SongScheduler::SongScheduler(SynthTarget& target, int sampleRate, int quantum, double tailSeconds)
    : target_(target),
      sampleRate_(sampleRate),
      quantum_(std::max(1, quantum)),
      tailSamples_(int64_t(tailSeconds * sampleRate)) {}

int64_t SongScheduler::sampleOf(int64_t timeUs) const {
    if (timeUs <= 0) return 0;
    return (timeUs * sampleRate_ + 500000) / 1000000;
}

void SongScheduler::start(std::shared_ptr<const MidiSong> song, EndedCallback onEnded) {
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
    }
    song_ = std::move(song);
    onEnded_ = std::move(onEnded);
    next_ = 0;
    songStart_ = position_;
    int64_t lengthUs = song_->lengthUs;
    if (!song_->events.empty()) lengthUs = std::max(lengthUs, song_->events.back().timeUs);
    songEnd_ = songStart_ + sampleOf(lengthUs);
    state_ = State::Playing;
    dirty_ = true;
}

void SongScheduler::stop() {
    if (dirty_) {
        target_.silenceAll();
        target_.reset();
        dirty_ = false;
    }
    state_ = State::Idle;
    song_.reset();
    onEnded_ = nullptr;
}

int64_t SongScheduler::roundUp(int64_t sample) const {
    return (sample + quantum_ - 1) / quantum_ * quantum_;
}

void SongScheduler::dispatchDue() {
    const std::vector<MidiEvent>& events = song_->events;
    while (next_ < events.size() && songStart_ + sampleOf(events[next_].timeUs) <= position_) {
        const MidiEvent& event = events[next_++];
        if (event.kind != MidiEvent::Kind::Meta) target_.send(event);
    }
}

void SongScheduler::finishSong() {
    target_.releaseAll();
    state_ = State::Tail;
    tailEnd_ = position_ + tailSamples_;
    const PlayEnd end{songStart_, songEnd_};
    // One report per play; the callback may not call back into this object.
    EndedCallback onEnded = std::move(onEnded_);
    onEnded_ = nullptr;
    if (onEnded) onEnded(end);
}

int64_t SongScheduler::nextBoundary() const {
    switch (state_) {
        case State::Playing: {
            int64_t boundary = roundUp(songEnd_);
            if (next_ < song_->events.size())
                boundary =
                    std::min(boundary, roundUp(songStart_ + sampleOf(song_->events[next_].timeUs)));
            return boundary;
        }
        case State::Tail:
            return roundUp(tailEnd_);
        case State::Idle:
            break;
    }
    return std::numeric_limits<int64_t>::max();
}

void SongScheduler::render(float* left, float* right, int frames) {
    int done = 0;
    while (done < frames) {
        if (state_ == State::Playing) {
            dispatchDue();
            if (songEnd_ <= position_) finishSong();
        }
        if (state_ == State::Tail && (position_ >= tailEnd_ || !target_.sounding())) {
            target_.silenceAll();
            state_ = State::Idle;
        }
        int chunk = frames - done;
        const int64_t boundary = nextBoundary();
        if (boundary > position_ && boundary - position_ < chunk) chunk = int(boundary - position_);
        target_.render(left + done, right + done, chunk);
        position_ += chunk;
        done += chunk;
    }
    // An end that falls on the last frame is reported now rather than a block later.
    if (state_ == State::Playing) {
        dispatchDue();
        if (songEnd_ <= position_) finishSong();
    }
}

}  // namespace qvt
