// The fade of the sound before a seek moves the song.

#include <gtest/gtest.h>

#include "seek_ramp.h"

namespace {

TEST(SeekRamp, FadesDownToTheMove) {
    qvt::SeekRamp ramp(220);
    EXPECT_FALSE(ramp.active());
    EXPECT_FALSE(ramp.over(1000000));
    EXPECT_EQ(ramp.gainAt(0), 1.0);

    ramp.aim(3000000, 100);
    EXPECT_TRUE(ramp.active());
    EXPECT_EQ(ramp.end(), 320);
    EXPECT_EQ(ramp.gainAt(50), 1.0);
    EXPECT_EQ(ramp.gainAt(100), 1.0);
    EXPECT_EQ(ramp.gainAt(210), 0.5);
    EXPECT_EQ(ramp.gainAt(320), 0.0);
    EXPECT_EQ(ramp.gainAt(400), 0.0);
    EXPECT_FALSE(ramp.over(319));
    EXPECT_TRUE(ramp.over(320));

    // Another seek during the ramp goes to its own target on the same ramp.
    ramp.aim(5000000, 200);
    EXPECT_EQ(ramp.targetUs(), 5000000);
    EXPECT_EQ(ramp.start(), 100);
    EXPECT_EQ(ramp.end(), 320);

    ramp.clear();
    EXPECT_FALSE(ramp.over(320));
    EXPECT_EQ(ramp.gainAt(210), 1.0);
    ramp.aim(0, 1000);
    EXPECT_EQ(ramp.end(), 1220);
}

TEST(SeekRamp, LastsAtLeastOneSample) {
    qvt::SeekRamp ramp(0);
    ramp.aim(0, 10);
    EXPECT_EQ(ramp.end(), 11);
    EXPECT_EQ(ramp.gainAt(10), 1.0);
    EXPECT_EQ(ramp.gainAt(11), 0.0);
}

}  // namespace
