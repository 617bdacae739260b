#pragma once

#include <algorithm>
#include <cstdint>

namespace qvt {

// The fade of the sound before a seek moves the song, so that the cut does not click: from the
// clock sample where the seek was asked for down to silence at end(), where the song moves to
// targetUs().
class SeekRamp {
public:
    // `samples`: how long the ramp lasts; at least one sample.
    explicit SeekRamp(int64_t samples) : samples_(std::max<int64_t>(1, samples)) {}

    bool active() const { return active_; }
    int64_t start() const { return start_; }
    int64_t end() const { return end_; }
    int64_t targetUs() const { return targetUs_; }
    // Whether the ramp is down at clock sample `position`: time for the song to move.
    bool over(int64_t position) const { return active_ && end_ <= position; }

    // A seek to `timeUs` asked for at clock sample `position`. A ramp under way keeps its
    // course and takes the latest target.
    void aim(int64_t timeUs, int64_t position) {
        targetUs_ = timeUs;
        if (active_) return;
        active_ = true;
        start_ = position;
        end_ = position + samples_;
    }
    void clear() { active_ = false; }

    // The gain at clock sample `position`: 1 with no ramp.
    double gainAt(int64_t position) const {
        if (!active_) return 1.0;
        return std::clamp(double(end_ - position) / double(end_ - start_), 0.0, 1.0);
    }

private:
    int64_t samples_;
    bool active_ = false;
    int64_t start_ = 0;
    int64_t end_ = 0;
    int64_t targetUs_ = 0;
};

}  // namespace qvt
