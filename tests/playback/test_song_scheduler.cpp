// The scheduler against a target that records what it is sent and at which frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "midi_bytes.h"
#include "midi_file.h"
#include "offline_render.h"
#include "song_scheduler.h"

namespace {

using namespace qvt::test;

struct Recorded {
    int64_t frame;
    std::string what;
    bool operator==(const Recorded& o) const { return frame == o.frame && what == o.what; }
};

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << r.what << "@" << r.frame;
}

class Recorder : public qvt::SynthTarget {
public:
    void send(const qvt::MidiEvent& e, qvt::ByteView payload) override {
        char text[32];
        if (e.kind == qvt::MidiEvent::Kind::SysEx)
            snprintf(text, sizeof text, "sysex %zu", payload.size());
        else
            snprintf(text, sizeof text, "%02X %d %d", e.status, e.data1, e.data2);
        log.push_back({frame, text});
    }
    void releaseAll() override { log.push_back({frame, "release"}); }
    void silenceAll() override { log.push_back({frame, "silence"}); }
    void reset() override { log.push_back({frame, "reset"}); }
    void render(float* left, float* right, int frames) override {
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.5f;
        frame += frames;
    }
    bool sounding() const override { return ringing; }

    int64_t frame = 0;
    bool ringing = false;
    std::vector<Recorded> log;
};

const int kRate = 44100;

// 100 ticks per quarter at 1 s per quarter (441 frames a tick), then twice as fast from tick 2:
// note on at 10 ms, note off at 30 ms, end at 40 ms.
std::shared_ptr<const qvt::MidiSong> tinySong() {
    const Bytes bytes = smf(0, 100,
                            {cat({tempo(0, 1000000), sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                                  programChange(0, 0, 19), noteOn(1, 0, 60, 100), tempo(1, 500000),
                                  noteOff(2, 0, 60), trackName(1, "x"), endOfTrack(1)})});
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(bytes));
}

TEST(SongScheduler, EventsLandOnTheirFrames) {
    struct Case {
        int quantum;
        std::vector<Recorded> log;
    };
    const Case cases[] = {
        {1,
         {{0, "sysex 5"},
          {0, "C0 19 0"},
          {441, "90 60 100"},
          {1323, "80 60 64"},
          {1764, "release"},
          {1764, "silence"}}},
        // On the synthesizer's block grid an event waits for the next block boundary.
        {64,
         {{0, "sysex 5"},
          {0, "C0 19 0"},
          {448, "90 60 100"},
          {1344, "80 60 64"},
          {1792, "release"},
          {1792, "silence"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantum);
        Recorder target;
        int64_t rendered = 0;
        const qvt::PlayEnd end = qvt::renderSong(
            *tinySong(), target, kRate, [&](const float*, const float*, int n) { rendered += n; },
            c.quantum);
        EXPECT_EQ(target.log, c.log);
        EXPECT_EQ(end.startSample, 0);
        EXPECT_EQ(end.endSample, 1764);  // the song's length, 40 ms
        EXPECT_EQ(rendered, target.frame);
        EXPECT_GE(rendered, 1764);
    }
}

// Render calls of odd sizes, a song started after the clock has run, a second song started
// while the first plays, and a stop.
TEST(SongScheduler, SongsComeAndGo) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate);
    std::vector<float> left(3000), right(3000);
    std::vector<qvt::PlayEnd> ends;
    const auto remember = [&](const qvt::PlayEnd& e) { ends.push_back(e); };

    scheduler.render(left.data(), right.data(), 300);  // idle: the clock runs anyway
    scheduler.start(tinySong(), remember);
    EXPECT_TRUE(scheduler.playing());
    for (int i = 0; i < 5; ++i) scheduler.render(left.data(), right.data(), 97);  // to 785
    scheduler.start(tinySong(), remember);  // cuts the first song short
    while (scheduler.active()) scheduler.render(left.data(), right.data(), 97);  // to 2628
    scheduler.start(tinySong(), remember);
    scheduler.render(left.data(), right.data(), 500);
    scheduler.stop();
    scheduler.render(left.data(), right.data(), 3000);

    const std::vector<Recorded> expected{
        {300, "sysex 5"},   {300, "C0 19 0"},  {741, "90 60 100"}, {785, "silence"},
        {785, "reset"},     {785, "sysex 5"},  {785, "C0 19 0"},   {1226, "90 60 100"},
        {2108, "80 60 64"}, {2549, "release"}, {2549, "silence"},  {2628, "silence"},
        {2628, "reset"},    {2628, "sysex 5"}, {2628, "C0 19 0"},  {3069, "90 60 100"},
        {3128, "silence"},  {3128, "reset"},
    };
    EXPECT_EQ(target.log, expected);
    // Only the song that played to its end was reported, on the clock it ran on.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].startSample, 785);
    EXPECT_EQ(ends[0].endSample, 785 + 1764);
    EXPECT_FALSE(scheduler.active());
}

TEST(SongScheduler, EndOnTheLastFrameOfABlockIsReportedInThatBlock) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate);
    bool ended = false;
    scheduler.start(tinySong(), [&](const qvt::PlayEnd&) { ended = true; });
    std::vector<float> left(1764), right(1764);
    scheduler.render(left.data(), right.data(), 1764);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(scheduler.playing());
}

TEST(SongScheduler, NotesStillRingingAfterTheEndAreCutAfterTheTail) {
    Recorder target;
    target.ringing = true;
    qvt::SongScheduler scheduler(target, kRate, 1, 0.01);  // 441 frames
    scheduler.start(tinySong());
    std::vector<float> left(100), right(100);
    while (scheduler.active()) scheduler.render(left.data(), right.data(), 100);
    ASSERT_GE(target.log.size(), 2u);
    EXPECT_EQ(target.log[target.log.size() - 2], (Recorded{1764, "release"}));
    EXPECT_EQ(target.log.back(), (Recorded{1764 + 441, "silence"}));
}

// With the end reported 441 frames early, a song started in that last stretch begins exactly at
// the end of the one before.
TEST(SongScheduler, SongStartedAfterAnEarlyEndReportFollowsWithoutAGap) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate, 1, 2.0, 0.01);
    std::vector<qvt::PlayEnd> ends;
    const auto remember = [&](const qvt::PlayEnd& e) { ends.push_back(e); };
    std::vector<float> left(100), right(100);
    scheduler.start(tinySong(), remember);
    while (ends.empty()) scheduler.render(left.data(), right.data(), 100);
    EXPECT_EQ(scheduler.position(), 1400);  // reported in the block holding 1764 - 441
    EXPECT_FALSE(scheduler.playing());
    scheduler.start(tinySong(), remember);
    EXPECT_TRUE(scheduler.playing());
    while (ends.size() < 2) scheduler.render(left.data(), right.data(), 100);

    const std::vector<Recorded> expected{
        {0, "sysex 5"},    {0, "C0 19 0"},      {441, "90 60 100"}, {1323, "80 60 64"},
        {1764, "release"}, {1764, "silence"},   {1764, "reset"},    {1764, "sysex 5"},
        {1764, "C0 19 0"}, {2205, "90 60 100"}, {3087, "80 60 64"},
    };
    EXPECT_EQ(target.log, expected);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].endSample, 1764);
    EXPECT_EQ(ends[1].startSample, 1764);
    EXPECT_EQ(ends[1].endSample, 1764 + 1764);
}

// A stop after the end was reported early: the song plays its last stretch and is released as
// at any end; a song waiting to follow it is dropped.
TEST(SongScheduler, StopAfterAnEarlyEndReportLetsTheSongPlayOut) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate, 1, 2.0, 0.01);
    bool followerEnded = false;
    std::vector<float> left(3000), right(3000);
    scheduler.start(tinySong());
    scheduler.render(left.data(), right.data(), 1400);
    scheduler.start(tinySong(), [&](const qvt::PlayEnd&) { followerEnded = true; });
    scheduler.stop();
    EXPECT_FALSE(scheduler.playing());
    scheduler.render(left.data(), right.data(), 3000);
    const std::vector<Recorded> expected{
        {0, "sysex 5"},     {0, "C0 19 0"},    {441, "90 60 100"},
        {1323, "80 60 64"}, {1764, "release"}, {1764, "silence"},
    };
    EXPECT_EQ(target.log, expected);
    EXPECT_FALSE(followerEnded);
    EXPECT_FALSE(scheduler.active());
}

TEST(SongScheduler, SongWithoutEventsEndsAtOnce) {
    Recorder target;
    qvt::MidiSong empty;
    bool ended = false;
    qvt::SongScheduler scheduler(target, kRate);
    scheduler.start(std::make_shared<const qvt::MidiSong>(empty),
                    [&](const qvt::PlayEnd& e) { ended = e.endSample == 0; });
    float left[64], right[64];
    scheduler.render(left, right, 64);
    EXPECT_TRUE(ended);
}

}  // namespace
