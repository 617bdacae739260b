// A play's loops and fade, apart from the scheduler.

#include <gtest/gtest.h>

#include <cstdint>

#include "loop_plan.h"
#include "qvt/playback/song_play.h"
#include "timeline.h"

namespace {

const int kRate = 44100;
const int64_t kLength = 1764;  // 40 ms

qvt::PlayOptions loopOptions(int64_t startUs, int64_t endUs, int loops, double fadeSeconds = 0) {
    qvt::PlayOptions options;
    options.loopStartUs = startUs;
    options.loopEndUs = endUs;
    options.loops = loops;
    options.fadeSeconds = fadeSeconds;
    return options;
}

TEST(LoopPlan, LoopsOnlyOverAStretchInsideTheSong) {
    struct Case {
        const char* what;
        qvt::PlayOptions options;
        bool looping;
    };
    const Case cases[] = {
        {"a loop to the song's end", loopOptions(10000, 40000, 1), true},
        {"no loops asked for", loopOptions(10000, 40000, 0), false},
        {"a start before the song", loopOptions(-1, 40000, 1), false},
        {"a start after the end", loopOptions(30000, 20000, 1), false},
        {"an end beyond the song", loopOptions(10000, 40012, 1), false},
        {"points on one sample", loopOptions(10000, 10011, 1), false},
    };
    const qvt::Timeline timeline(kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qvt::LoopPlan(c.options, kLength, timeline).looping(), c.looping);
    }
    EXPECT_FALSE(qvt::LoopPlan().looping());
    EXPECT_EQ(qvt::LoopPlan().endOn(timeline, kLength), kLength);
}

// A loop from 10 ms to the end played twice more: the end of the play stays where it was
// planned as the song jumps back (at another rate within a sample a jump, as the jumps fall on
// whole samples of the clock), and without a fade the plan stops looping after the last jump.
TEST(LoopPlan, JumpsThenEnds) {
    for (const double rate : {1.0, 2.0}) {
        SCOPED_TRACE(rate);
        qvt::Timeline timeline(kRate);
        timeline.setRate(rate);
        timeline.anchor(0, 0);
        qvt::LoopPlan plan(loopOptions(10000, 40000, 2), kLength, timeline);
        const int64_t end = timeline.toOutput(kLength + 2 * (kLength - 441));
        EXPECT_EQ(plan.endOn(timeline, kLength), end);
        for (int jump = 0; jump < 2; ++jump) {
            ASSERT_TRUE(plan.looping());
            const int64_t at = timeline.outputOf(plan.endSample());
            plan.jumpAt(at);
            timeline.anchor(at, plan.startSample());
            EXPECT_NEAR(plan.endOn(timeline, kLength), end, rate == 1.0 ? 0 : jump + 1);
        }
        EXPECT_FALSE(plan.looping());
        EXPECT_FALSE(plan.fading());
        EXPECT_EQ(plan.gainAt(end - 1), 1.0);
    }
}

// With a fade of 50 ms the song keeps looping once the jumps are used up, and fades out from
// the jump after the last one.
TEST(LoopPlan, FadesOutWhileLooping) {
    qvt::Timeline timeline(kRate);
    qvt::LoopPlan plan(loopOptions(10000, 40000, 2, 0.05), kLength, timeline);
    EXPECT_EQ(plan.endOn(timeline, kLength), 4410 + 2205);
    for (const int64_t at : {1764, 3087, 4410}) {
        plan.jumpAt(at);
        timeline.anchor(at, plan.startSample());
    }
    EXPECT_TRUE(plan.fading());
    EXPECT_TRUE(plan.looping());
    EXPECT_EQ(plan.endOn(timeline, kLength), 4410 + 2205);
    plan.jumpAt(5733);  // looping on meanwhile leaves the fade as it is
    EXPECT_EQ(plan.endOn(timeline, kLength), 4410 + 2205);
    EXPECT_EQ(plan.gainAt(4410), 1.0);
    EXPECT_NEAR(plan.gainAt(4410 + 1102), 0.5, 0.001);
    EXPECT_EQ(plan.gainAt(4410 + 2205), 0.0);
    EXPECT_EQ(plan.gainAt(9999), 0.0);
}

// A move beyond the loop's end plays on to the song's end; one inside the loop, or during the
// fade, keeps looping.
TEST(LoopPlan, MoveBeyondTheLoopEndsIt) {
    const qvt::Timeline timeline(kRate);
    const qvt::PlayOptions options = loopOptions(10000, 30000, 3, 1.0);
    qvt::LoopPlan plan(options, kLength, timeline);
    plan.movedTo(1322);
    EXPECT_TRUE(plan.looping());
    plan.movedTo(1323);
    EXPECT_FALSE(plan.looping());

    qvt::LoopPlan fading(loopOptions(10000, 30000, 1, 1.0), kLength, timeline);
    fading.jumpAt(1323);
    fading.jumpAt(2205);
    ASSERT_TRUE(fading.fading());
    fading.movedTo(1500);
    EXPECT_TRUE(fading.looping());
}

}  // namespace
