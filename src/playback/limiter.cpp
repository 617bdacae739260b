#include "limiter.h"

#include <algorithm>
#include <cmath>

namespace qvt {

namespace {

// A reduction smaller than this (about -0.0001 dB) is dropped once the release has brought the
// gain that close to 1, so that the limiter becomes transparent again about half a second after
// the last peak it took down.
const double kNegligible = 1e-5;

}  // namespace

int Limiter::lookaheadFrames(int sampleRate) {
    // Even, so that the two halves of the attack add up to it exactly.
    const int frames = int(std::lround(kLookaheadSeconds * std::max(1, sampleRate)));
    return std::max(2, frames / 2 * 2);
}

double Limiter::Average::push(double deficit) {
    const double old = ring[size_t(pos)];
    ring[size_t(pos)] = deficit;
    pos = pos + 1 == int(ring.size()) ? 0 : pos + 1;
    nonzero += int(deficit != 0) - int(old != 0);
    if (nonzero == 0) {
        sum = 0;  // whatever rounding left behind
        last = 0;
    } else {
        sum += deficit - old;
        last = std::max(0.0, sum / double(ring.size()));
    }
    return last;
}

void Limiter::Average::clear() {
    std::fill(ring.begin(), ring.end(), 0.0);
    pos = 0;
    sum = 0;
    nonzero = 0;
    last = 0;
}

Limiter::Limiter(int sampleRate)
    : delay_(lookaheadFrames(sampleRate)),
      releaseStep_(1.0 - std::exp(-1.0 / (kReleaseSeconds * std::max(1, sampleRate)))),
      delayedLeft_(size_t(delay_), 0.0f),
      delayedRight_(size_t(delay_), 0.0f),
      minFrame_(size_t(delay_) + 1),
      minGain_(size_t(delay_) + 1),
      attack_(delay_ / 2),
      smooth_(delay_ / 2) {}

float Limiter::finiteOrSilence(float sample) {
    if (std::isfinite(sample)) return sample;
    ++nonFinite_;
    return 0.0f;
}

void Limiter::reset() {
    std::fill(delayedLeft_.begin(), delayedLeft_.end(), 0.0f);
    std::fill(delayedRight_.begin(), delayedRight_.end(), 0.0f);
    delayPos_ = 0;
    minHead_ = 0;
    minCount_ = 0;
    frame_ = 0;
    envelope_ = 1.0;
    attack_.clear();
    smooth_.clear();
}

// The output frame n is the input frame n - D times the gain g(n). That gain is the average of
// the released minimum over two windows of D/2 frames each, so it depends on the minimum at
// frames n - D + 2 ... n only; each of those minima covers its own last D + 1 frames, which
// include frame n - D. Every term is thus at most the gain frame n - D needs, and so is g(n).
void Limiter::process(float* left, float* right, int frames) {
    const int window = delay_ + 1;
    for (int i = 0; i < frames; ++i) {
        // A sample that is not a number, or infinite, would spread through the gain to every
        // frame around it; it counts as silence.
        const float inLeft = finiteOrSilence(left[i]);
        const float inRight = finiteOrSilence(right[i]);

        // The gain this frame needs to stay within the ceiling.
        const float peak = std::max(std::fabs(inLeft), std::fabs(inRight));
        const float needed = peak > kCeiling ? kCeiling / peak : 1.0f;

        // The smallest of the last D + 1 needed gains. What has left the window goes first, so
        // that the queue never holds more than the window's D + 1 frames, this one included:
        // needed gains that only rise (peaks above the ceiling dying away) keep every one.
        if (minCount_ > 0 && minFrame_[size_t(minHead_)] <= frame_ - window) {
            minHead_ = (minHead_ + 1) % window;
            --minCount_;
        }
        while (minCount_ > 0) {
            const int back = (minHead_ + minCount_ - 1) % window;
            if (minGain_[size_t(back)] < needed) break;
            --minCount_;
        }
        const int slot = (minHead_ + minCount_) % window;
        minFrame_[size_t(slot)] = frame_;
        minGain_[size_t(slot)] = needed;
        ++minCount_;
        const double lowest = minGain_[size_t(minHead_)];
        ++frame_;

        // Down at once (the averages below spread it over the look-ahead), up slowly.
        double released = envelope_ + (1.0 - envelope_) * releaseStep_;
        if (1.0 - released < kNegligible) released = 1.0;
        envelope_ = std::min(lowest, released);
        const double deficit = smooth_.push(attack_.push(1.0 - envelope_));

        float outLeft = delayedLeft_[size_t(delayPos_)];
        float outRight = delayedRight_[size_t(delayPos_)];
        delayedLeft_[size_t(delayPos_)] = inLeft;
        delayedRight_[size_t(delayPos_)] = inRight;
        delayPos_ = delayPos_ + 1 == delay_ ? 0 : delayPos_ + 1;

        if (deficit != 0) {
            const double gain = 1.0 - deficit;
            // The clamp only catches the last bit of rounding.
            outLeft = std::clamp(float(double(outLeft) * gain), -kCeiling, kCeiling);
            outRight = std::clamp(float(double(outRight) * gain), -kCeiling, kCeiling);
        }
        left[i] = outLeft;
        right[i] = outRight;
    }
}

}  // namespace qvt
