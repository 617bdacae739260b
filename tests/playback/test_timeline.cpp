// The arithmetic of a song's time against the scheduler's clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "timeline.h"

namespace {

const int kRate = 44100;

TEST(Timeline, SongTimeAndSamples) {
    struct Case {
        int64_t us;
        int64_t sample;  // sampleOf(us)
        int64_t backUs;  // usOf(sample)
    };
    const Case cases[] = {
        {-1000000, 0, 0},
        {0, 0, 0},
        {11, 0, 0},   // 0.49 of a sample rounds down
        {12, 1, 22},  // 0.53 rounds up; a sample is 22.68 us, rounded down
        {1000000, 44100, 1000000},
        {10000, 441, 10000},
        {3600000000, 158760000, 3600000000},  // an hour
        // Near where us * 44100 leaves 64 bits: six years.
        {200000000000000, 8820000000000, 200000000000000},
        {200000000000011, 8820000000000, 200000000000000},
        // Past it, and past the farthest sample: what --start 999999999999 (ms) asks for.
        {999999999999000, 44099999999956, 999999999999002},
        {std::numeric_limits<int64_t>::max(), qvt::Timeline::kFarSample, 102122440529943219},
    };
    const qvt::Timeline timeline(kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(timeline.sampleOf(c.us), c.sample);
        EXPECT_EQ(timeline.usOf(c.sample), c.backUs);
    }
}

// With the song's sample 5000 on the clock's sample 1000.
TEST(Timeline, RatesAndAnchors) {
    struct Case {
        double rate;
        int64_t position;
        int64_t songSample;  // songSampleAt(position)
        int64_t songSamples;
        int64_t output;  // toOutput(songSamples)
    };
    const Case cases[] = {
        {1.0, 1441, 5441, 441, 441},
        {1.0, 900, 4900, -100, -100},  // before the anchor
        {0.5, 1441, 5220, 441, 882},   // 220.5 song samples, rounded down
        {0.5, 999, 4999, 1, 2},
        {2.0, 1441, 5882, 441, 221},  // 220.5 clock samples, rounded up
        {2.0, 1000, 5000, 0, 0},
        {0.73, 1441, 5321, 1000, 1370},  // 321.93; 1369.86
        {1.7, 1441, 5749, 1000, 589},    // 749.7; 588.24
        {0.5, 1000000001000, 500000005000, 500000000000, 1000000000000},
        {0.73, 1000000001000, 730000005000, 730000000000, 1000000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.position);
        qvt::Timeline timeline(kRate);
        timeline.setRate(c.rate);
        timeline.anchor(1000, 5000);
        EXPECT_EQ(timeline.songSampleAt(c.position), c.songSample);
        EXPECT_EQ(timeline.toOutput(c.songSamples), c.output);
        EXPECT_EQ(timeline.outputOf(5000 + c.songSamples), 1000 + c.output);
    }
}

// A song sample falls on the first clock sample at which the song has reached it, at any rate:
// no event is sent early, and none a sample late.
TEST(Timeline, SongSamplesFallOnTheFirstClockSampleThatReachesThem) {
    for (const double rate : {0.5, 0.61, 0.73, 1.0, 1.3, 1.7, 1.99, 2.0}) {
        for (const int64_t anchorSong : {int64_t(0), int64_t(123457), int64_t(8820000000000)}) {
            SCOPED_TRACE(testing::Message() << rate << " " << anchorSong);
            qvt::Timeline timeline(kRate);
            timeline.setRate(rate);
            timeline.anchor(777, anchorSong);
            for (int64_t s = anchorSong; s < anchorSong + 3000; s += 7) {
                const int64_t at = timeline.outputOf(s);
                EXPECT_GE(timeline.songSampleAt(at), s);
                EXPECT_LT(timeline.songSampleAt(at - 1), s);
            }
        }
    }
}

// A rate change keeps the song where it is at that moment; an anchor still ahead (a song or a
// seek that begins later) stays as it is.
TEST(Timeline, RateChangeMovesTheAnchorToNow) {
    qvt::Timeline timeline(kRate);
    timeline.anchor(1000, 5000);
    timeline.setRate(0.5, 3000);
    EXPECT_EQ(timeline.anchorOut(), 3000);
    EXPECT_EQ(timeline.anchorSong(), 7000);
    EXPECT_EQ(timeline.songSampleAt(3882), 7441);
    timeline.setRate(2.0, 3882);
    EXPECT_EQ(timeline.anchorOut(), 3882);
    EXPECT_EQ(timeline.anchorSong(), 7441);
    EXPECT_EQ(timeline.outputOf(7441 + 882), 3882 + 441);

    timeline.anchor(9000, 100);
    timeline.setRate(1.0, 8000);
    EXPECT_EQ(timeline.anchorOut(), 9000);
    EXPECT_EQ(timeline.anchorSong(), 100);
    EXPECT_EQ(timeline.rate(), 1.0);
}

}  // namespace
