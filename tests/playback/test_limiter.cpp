// The limiter on synthetic signals: a burst far past full scale inside quiet sound, signals that
// stay within the ceiling, peaks that die away slowly, and samples that are not numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "limiter.h"

namespace {

const int kRate = 44100;
const double kPi = 3.14159265358979323846;

struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// A quiet 330 Hz tone throughout, with a 220 Hz sine at 4x full scale switched on at `from` and
// off at `to` (seconds), mid-cycle both times. The right channel is the left at 0.6, but for the
// quiet tone, which it has in opposite phase.
Stereo burst(double seconds, double from, double to) {
    Stereo s;
    const size_t n = size_t(seconds * kRate);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double quiet = 0.1 * std::sin(2 * kPi * 330 * t);
        const double loud = t >= from && t < to ? 4.0 * std::sin(2 * kPi * 220 * t + 1.0) : 0.0;
        s.left.push_back(float(quiet + loud));
        s.right.push_back(float(-quiet + 0.6 * loud));
    }
    return s;
}

// The input with D frames of silence in front of it, then `padding` more of silence at the end
// to let the last of it out.
Stereo limited(const Stereo& in, qvt::Limiter& limiter, int padding) {
    Stereo out = in;
    out.left.resize(in.size() + size_t(padding), 0.0f);
    out.right.resize(in.size() + size_t(padding), 0.0f);
    limiter.process(out.left.data(), out.right.data(), int(out.size()));
    return out;
}

int pcm16(float sample) {
    return int(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32768.0f));
}

TEST(Limiter, BurstPastFullScaleStaysUnderTheCeilingWithoutGapsOrClicks) {
    const double from = 0.3, to = 0.8;
    const Stereo in = burst(2.5, from, to);
    qvt::Limiter limiter(kRate);
    const size_t d = size_t(limiter.delay());
    // Fed a frame at a time, to see the gain of every frame.
    Stereo out = in;
    std::vector<double> gains;
    for (size_t i = 0; i < in.size(); ++i) {
        limiter.process(&out.left[i], &out.right[i], 1);
        gains.push_back(limiter.gain());
    }

    // Nothing past the ceiling, nothing at full scale in 16 bits.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out.left[i]), qvt::Limiter::kCeiling) << i;
        ASSERT_LE(std::fabs(out.right[i]), qvt::Limiter::kCeiling) << i;
        ASSERT_LT(std::abs(pcm16(out.left[i])), 32767) << i;
    }

    // Both channels get the same gain: the right stays 0.6 of the left inside the burst.
    const size_t burstStart = size_t(from * kRate), burstEnd = size_t(to * kRate);
    for (size_t i = burstStart + 100; i < burstEnd - 100; ++i) {
        if (std::fabs(in.left[i]) < 1.0f) continue;
        EXPECT_NEAR(out.right[i + d] / out.left[i + d], in.right[i] / in.left[i], 1e-3) << i;
    }

    // No gap: wherever the input is loud, every millisecond of output peaks close to the
    // ceiling (the limiter takes the gain down to what the peaks need, not further).
    const size_t ms = kRate / 1000;
    for (size_t at = burstStart; at + ms <= burstEnd; at += ms) {
        float peak = 0;
        for (size_t i = at; i < at + ms; ++i) peak = std::max(peak, std::fabs(out.left[i + d]));
        EXPECT_GT(peak, 0.2f) << "ms " << at / ms;
    }
    float burstPeak = 0;
    for (size_t i = burstStart + d; i < burstEnd + d; ++i)
        burstPeak = std::max(burstPeak, std::fabs(out.left[i]));
    EXPECT_GT(burstPeak, 0.97f * qvt::Limiter::kCeiling);

    // No click: the gain glides. From 1 down to about 1/4 it takes at least 100 frames (2.3 ms)
    // rather than jumping, and it climbs back over about a hundred milliseconds.
    double steepest = 0;
    for (size_t i = 1; i < gains.size(); ++i)
        steepest = std::max(steepest, std::fabs(gains[i] - gains[i - 1]));
    EXPECT_LT(steepest, (1.0 - 0.25) / 100);
    // The gain is seen from the output too: out / delayed in, where the input is not near zero.
    for (size_t i = d + 1; i < out.size(); ++i) {
        const float a = in.left[i - d - 1], b = in.left[i - d];
        if (std::fabs(a) < 0.05f || std::fabs(b) < 0.05f) continue;
        ASSERT_LT(std::fabs(out.left[i] / b - out.left[i - 1] / a), (1.0 - 0.25) / 100) << i;
    }
    const auto gainAt = [&](double seconds) { return gains[size_t(seconds * kRate) + d]; };
    EXPECT_EQ(gainAt(from - 0.01), 1.0);  // untouched until the look-ahead sees the burst
    EXPECT_LT(gainAt(from + 0.01), 0.26);
    EXPECT_LT(gainAt(to + 0.03), 0.9);  // not back at once: no pumping on every beat
    EXPECT_GT(gainAt(to + 0.5), 0.97);  // back within a few hundred milliseconds

    // Within a second of the burst the release is over and the limiter is transparent again:
    // the quiet tone comes out delayed and bit for bit as it went in.
    const size_t back =
        size_t(std::find(gains.begin() + long(burstEnd), gains.end(), 1.0) - gains.begin());
    ASSERT_LT(back, size_t((to + 1.0) * kRate));
    for (size_t i = back + 1; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], in.left[i - d]) << i;
        ASSERT_EQ(out.right[i], in.right[i - d]) << i;
    }
}

// Whatever stays within the ceiling comes out as it went in, bit for bit, delay() frames late.
TEST(Limiter, SignalWithinTheCeilingPassesUnchanged) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> within(-qvt::Limiter::kCeiling, qvt::Limiter::kCeiling);
    struct Case {
        const char* name;
        float (*make)(size_t i, std::mt19937& random, std::uniform_real_distribution<float>& u);
    };
    const Case cases[] = {
        {"silence",
         [](size_t, std::mt19937&, std::uniform_real_distribution<float>&) { return 0.0f; }},
        {"tone touching the ceiling",
         [](size_t i, std::mt19937&, std::uniform_real_distribution<float>&) {
             return float(qvt::Limiter::kCeiling * std::sin(2 * kPi * 441 * double(i) / kRate));
         }},
        {"noise up to the ceiling",
         [](size_t, std::mt19937& r, std::uniform_real_distribution<float>& u) { return u(r); }},
        {"square wave at the ceiling",
         [](size_t i, std::mt19937&, std::uniform_real_distribution<float>&) {
             return (i / 50) % 2 ? qvt::Limiter::kCeiling : -qvt::Limiter::kCeiling;
         }},
        {"tiny values",
         [](size_t i, std::mt19937&, std::uniform_real_distribution<float>&) {
             return float(1e-30 * double(i % 7));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo in;
        for (size_t i = 0; i < size_t(kRate); ++i) {
            in.left.push_back(c.make(i, random, within));
            in.right.push_back(c.make(i + 17, random, within));
        }
        qvt::Limiter limiter(kRate);
        const int d = limiter.delay();
        const Stereo out = limited(in, limiter, d);
        for (size_t i = 0; i < size_t(d); ++i) {
            ASSERT_EQ(out.left[i], 0.0f);
            ASSERT_EQ(out.right[i], 0.0f);
        }
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out.left[i + size_t(d)], in.left[i]) << i;
            ASSERT_EQ(out.right[i + size_t(d)], in.right[i]) << i;
        }
        EXPECT_EQ(limiter.gain(), 1.0f);
    }
}

// The look-ahead is a few milliseconds: enough to glide, little enough not to be noticed as
// latency, and the same for every song.
TEST(Limiter, LookAheadIsAFewMilliseconds) {
    for (const int rate : {22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const qvt::Limiter limiter(rate);
        EXPECT_GE(limiter.delay(), rate / 1000 * 2);
        EXPECT_LE(limiter.delay(), rate / 1000 * 10);
    }
}

// Cut into blocks of any sizes, the signal comes out exactly as from one call; and reset()
// starts afresh.
TEST(Limiter, BlockSizesDoNotChangeTheOutput) {
    const Stereo in = burst(1.5, 0.2, 0.7);
    qvt::Limiter whole(kRate);
    const Stereo expected = limited(in, whole, 0);

    const std::vector<std::vector<int>> patterns = {
        {1}, {7}, {64}, {220}, {221}, {1024}, {4096}, {1, 500, 3, 64, 1000, 2}};
    qvt::Limiter limiter(kRate);
    for (const std::vector<int>& pattern : patterns) {
        SCOPED_TRACE(pattern.front());
        limiter.reset();
        Stereo out = in;
        size_t at = 0;
        for (size_t k = 0; at < in.size(); ++k) {
            const int n = std::min(pattern[k % pattern.size()], int(in.size() - at));
            limiter.process(&out.left[at], &out.right[at], n);
            at += size_t(n);
        }
        ASSERT_EQ(out.left, expected.left);
        ASSERT_EQ(out.right, expected.right);
    }
}

// Peaks above the ceiling that die away slowly: the gain each frame needs rises frame after frame,
// so none of them can be dropped as a lower one comes. The gain must still be no more than what
// the frame coming out needs, at any rate, not merely clamped at the ceiling.
TEST(Limiter, SlowlyFallingPeaksGetTheGainTheyNeed) {
    for (const int rate : {100, 400, 1000, 8000, 44100}) {
        SCOPED_TRACE(rate);
        qvt::Limiter limiter(rate);
        const size_t d = size_t(limiter.delay());
        const size_t n = 20 * d + 100;
        std::vector<float> in;
        for (size_t i = 0; i < n; ++i) {
            const float peak = 4.0f - 3.0f * float(i) / float(n);
            in.push_back(i % 2 ? -peak : peak);
        }
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            float left = in[i], right = 0.5f * in[i];
            limiter.process(&left, &right, 1);
            ASSERT_LE(std::fabs(left), qvt::Limiter::kCeiling) << i;
            if (i < d) continue;
            worst = std::max(worst, double(limiter.gain()) * std::fabs(in[i - d]));
        }
        // The gain is given as a float: a few parts in 10^7 of rounding.
        EXPECT_LE(worst, qvt::Limiter::kCeiling * (1 + 1e-6));
    }
}

// A sample that is not a number, or infinite, comes in as silence and is counted; the rest of
// the signal is not touched by it: a quiet tone comes out bit for bit around it, and a loud
// one is limited as without it.
TEST(Limiter, NonFiniteSamplesAreSilenceAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float bad;
        bool rightToo;
        float level;  // of the tone around it
    };
    const Case cases[] = {
        {"NaN in the left channel", nan, false, 0.5f},
        {"+Inf in the left channel", inf, false, 0.5f},
        {"-Inf in both channels", -inf, true, 0.5f},
        {"NaN in both inside a loud tone", nan, true, 3.0f},
        {"+Inf inside a loud tone", inf, false, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo clean;
        for (size_t i = 0; i < size_t(kRate / 10); ++i) {
            const float v = c.level * float(std::sin(2 * kPi * 440 * double(i) / kRate));
            clean.left.push_back(v);
            clean.right.push_back(-v);
        }
        const size_t at = clean.size() / 2;
        Stereo hostile = clean;
        Stereo silenced = clean;
        for (const size_t k : {at, at + 1, at + 500}) {
            hostile.left[k] = c.bad;
            silenced.left[k] = 0.0f;
            if (c.rightToo) {
                hostile.right[k] = c.bad;
                silenced.right[k] = 0.0f;
            }
        }
        qvt::Limiter limiter(kRate), reference(kRate);
        const int d = limiter.delay();
        const Stereo out = limited(hostile, limiter, d);
        const Stereo expected = limited(silenced, reference, d);
        EXPECT_EQ(limiter.nonFiniteSamples(), c.rightToo ? 6 : 3);
        EXPECT_EQ(reference.nonFiniteSamples(), 0);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
            ASSERT_LE(std::fabs(out.left[i]), qvt::Limiter::kCeiling) << i;
            ASSERT_EQ(out.left[i], expected.left[i]) << i;
            ASSERT_EQ(out.right[i], expected.right[i]) << i;
        }
        if (c.level < qvt::Limiter::kCeiling) {
            for (size_t i = 0; i < clean.size(); ++i)
                ASSERT_EQ(out.right[i + size_t(d)], silenced.right[i]) << i;
        }
    }
}

}  // namespace
