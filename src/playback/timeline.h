#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvt {

// A song's time against the scheduler's clock. Both count samples at the clock's sample rate:
// the song's sample anchorSong() falls on the clock's sample anchorOut(), and from there the song
// moves rate() of its samples per sample of the clock. At rate 1 the arithmetic is exact; at
// other rates a song sample falls on the first clock sample at or after it.
class Timeline {
public:
    explicit Timeline(int sampleRate) : sampleRate_(sampleRate) {}

    int sampleRate() const { return sampleRate_; }
    double rate() const { return rate_; }
    int64_t anchorOut() const { return anchorOut_; }
    int64_t anchorSong() const { return anchorSong_; }

    // The song sample nearest to `timeUs` of song time; 0 for the time before the song, and at
    // most kFarSample (past the end of every song), whatever the time.
    int64_t sampleOf(int64_t timeUs) const {
        if (timeUs <= 0) return 0;
        // Seconds and the rest apart: exact, and no product leaves 64 bits.
        const int64_t samples =
            timeUs / 1000000 * sampleRate_ + (timeUs % 1000000 * sampleRate_ + 500000) / 1000000;
        return std::min(samples, kFarSample);
    }
    // The song time of song sample `samples`, rounded down.
    int64_t usOf(int64_t samples) const {
        return samples / sampleRate_ * 1000000 + samples % sampleRate_ * 1000000 / sampleRate_;
    }
    // Beyond any song's end (a century at the highest rates), and small enough that the clock's
    // arithmetic on it, at any rate, stays far from overflow.
    static constexpr int64_t kFarSample = int64_t(1) << 52;
    // How many clock samples `songSamples` of song time last at the rate.
    int64_t toOutput(int64_t songSamples) const {
        if (rate_ == 1.0) return songSamples;
        return int64_t(std::ceil(double(songSamples) / rate_));
    }
    // The clock sample song sample `songSample` falls on.
    int64_t outputOf(int64_t songSample) const {
        return anchorOut_ + toOutput(songSample - anchorSong_);
    }
    // The song sample at clock sample `position`.
    int64_t songSampleAt(int64_t position) const {
        if (rate_ == 1.0) return anchorSong_ + (position - anchorOut_);
        return anchorSong_ + int64_t(std::floor(double(position - anchorOut_) * rate_));
    }

    // Song sample `songSample` falls on clock sample `position`: a play begins, seeks or jumps.
    void anchor(int64_t position, int64_t songSample) {
        anchorOut_ = position;
        anchorSong_ = songSample;
    }
    // The rate from clock sample `position` on, the song staying where it is there; an anchor
    // ahead of `position` (a play or a move that has not begun yet) stays as it is.
    void setRate(double rate, int64_t position) {
        if (position > anchorOut_) anchor(position, songSampleAt(position));
        rate_ = rate;
    }
    // The rate alone, while no song moves on the timeline.
    void setRate(double rate) { rate_ = rate; }

private:
    int sampleRate_;
    double rate_ = 1.0;
    int64_t anchorOut_ = 0;
    int64_t anchorSong_ = 0;
};

}  // namespace qvt
