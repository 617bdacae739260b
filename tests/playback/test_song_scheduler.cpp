// The scheduler against a target that records what it is sent and at which frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "midi_bytes.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/offline_render.h"
#include "recording_target.h"
#include "song_scheduler.h"

namespace {

using namespace qvt::test;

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

// --- moving within a song ---------------------------------------------------------------------

std::shared_ptr<const qvt::MidiSong> songOf(const Bytes& events) {
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(0, 100, {events})));
}

const int kRamp = int(qvt::kSeekRampSeconds * kRate);

// The sound ramps down before the song moves (no click), and nothing starts meanwhile; the time
// after the target follows the tempo map.
TEST(SongScheduler, SeekRampsDownThenFollowsTheTempoMap) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate);
    // 10 ms a tick, then 5 ms a tick from 100 ms: the note at tick 30 falls at 200 ms.
    scheduler.start(songOf(
        cat({tempo(0, 1000000), tempo(10, 500000), noteOn(20, 0, 60, 100), endOfTrack(10)})));
    std::vector<float> left(4000), right(4000);
    scheduler.render(left.data(), right.data(), 441);
    ASSERT_TRUE(scheduler.seek(150000));
    EXPECT_EQ(scheduler.songTimeUs(), 150000);
    EXPECT_EQ(scheduler.anchorSongUs(), 150000);  // for readers of the song's place
    scheduler.render(left.data(), right.data(), 4000);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_GT(left[kRamp / 2], 0.2f);
    EXPECT_LT(left[kRamp / 2], 0.3f);
    EXPECT_LT(left[kRamp - 1], 0.01f);
    EXPECT_FLOAT_EQ(left[kRamp], 0.5f);
    EXPECT_EQ(target.log.back(), (Recorded{441 + kRamp + 2205, "90 60 100"}));
    EXPECT_EQ(scheduler.seekCount(), 1u);
}

// On the synthesizer's blocks (64 frames) a seek keeps the notes as far apart as when the song
// plays from its start: each on the same place of its block.
TEST(SongScheduler, SeekKeepsTheNotesOnTheirPlacesInTheBlocks) {
    const auto song = songOf(
        cat({tempo(0, 1000000), noteOn(15, 0, 60, 100), noteOn(6, 0, 64, 100), endOfTrack(10)}));
    const auto framesOfNotes = [&](bool seek) {
        Recorder target;
        qvt::SongScheduler scheduler(target, kRate, 64);
        std::vector<float> left(100), right(100);
        scheduler.start(song);
        scheduler.render(left.data(), right.data(), 100);
        if (seek) scheduler.seek(120000);
        while (scheduler.active()) scheduler.render(left.data(), right.data(), 100);
        // What is sent inside a block takes effect at the next one.
        std::vector<int64_t> frames;
        for (const Recorded& r : target.log)
            if (r.what.rfind("90 ", 0) == 0) frames.push_back((r.frame + 63) / 64 * 64);
        return frames;
    };
    const std::vector<int64_t> played = framesOfNotes(false), sought = framesOfNotes(true);
    ASSERT_EQ(played, (std::vector<int64_t>{6656, 9280}));  // 150 and 210 ms, on the blocks
    ASSERT_EQ(sought.size(), 2u);
    EXPECT_EQ(sought[1] - sought[0], played[1] - played[0]);
}

// Past the end the song ends as at its end: reported at once, ended a lookahead later, and a
// song started meanwhile follows without a gap. Before a song or after its end, a seek does
// nothing.
TEST(SongScheduler, SeekPastTheEndEndsTheSong) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate, 1, 2.0, 0.01);
    std::vector<qvt::PlayEnd> ends;
    const auto remember = [&](const qvt::PlayEnd& e) { ends.push_back(e); };
    std::vector<float> left(100), right(100);
    EXPECT_FALSE(scheduler.seek(0));
    scheduler.start(tinySong(), remember);
    scheduler.render(left.data(), right.data(), 100);
    ASSERT_TRUE(scheduler.seek(60000000));
    while (ends.empty()) scheduler.render(left.data(), right.data(), 10);
    EXPECT_EQ(ends[0].endSample, 100 + kRamp + 441);
    EXPECT_FALSE(scheduler.seek(0));
    scheduler.start(tinySong(), remember);
    while (ends.size() < 2) scheduler.render(left.data(), right.data(), 100);
    EXPECT_EQ(ends[1].startSample, ends[0].endSample);
    EXPECT_EQ(ends[1].endSample, ends[0].endSample + 1764);
}

// A start or seek however far past the end ends the song as a seek just past it does: the
// end is reported at once and comes a lookahead later, with no overflow on the way.
TEST(SongScheduler, StartOrSeekFarPastTheEndEndsAtOnce) {
    int64_t expected[2] = {0, 0};  // as just past the end: by start, by seek
    for (const int64_t us : {int64_t(60000000), int64_t(300000000) * 1000,
                             int64_t(999999999999) * 1000, std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(us);
        for (const bool seek : {false, true}) {
            Recorder target;
            qvt::SongScheduler scheduler(target, kRate, 64, 2.0, 0.01);
            std::vector<qvt::PlayEnd> ends;
            std::vector<float> left(64), right(64);
            qvt::PlayOptions options;
            if (!seek) options.startUs = us;
            scheduler.start(
                tinySong(), [&](const qvt::PlayEnd& e) { ends.push_back(e); }, options);
            scheduler.render(left.data(), right.data(), 64);
            if (seek) {
                ASSERT_TRUE(scheduler.seek(us));
            }
            for (int block = 0; block < 100 && scheduler.active(); ++block)
                scheduler.render(left.data(), right.data(), 64);
            ASSERT_EQ(ends.size(), 1u);
            if (us == 60000000) expected[seek] = ends[0].endSample;
            EXPECT_EQ(ends[0].endSample, expected[seek]);
            EXPECT_LE(ends[0].endSample, seek ? 64 + kRamp + 64 + 441 : 441);
            EXPECT_FALSE(scheduler.active());
            EXPECT_EQ(scheduler.songLengthUs(), 40000);
        }
    }
}

// A rate change inside the stretch after the end was reported leaves the end where the report
// put it: whoever was told may have started the next song there already.
TEST(SongScheduler, EndReportStaysTrueWhenTheRateChangesAfterIt) {
    for (const double rate : {0.5, 2.0}) {
        SCOPED_TRACE(rate);
        Recorder target;
        qvt::SongScheduler scheduler(target, kRate, 1, 2.0, 0.01);
        std::vector<qvt::PlayEnd> ends;
        std::vector<float> left(32), right(32);
        scheduler.start(tinySong(), [&](const qvt::PlayEnd& e) { ends.push_back(e); });
        while (ends.empty()) scheduler.render(left.data(), right.data(), 32);
        ASSERT_LT(scheduler.position(), ends[0].endSample);
        scheduler.setRate(rate);
        scheduler.start(tinySong());
        while (scheduler.position() < ends[0].endSample)
            scheduler.render(left.data(), right.data(), 1);
        // The next song's program change lands exactly at the reported end.
        const auto next = std::find(target.log.rbegin(), target.log.rend(),
                                    Recorded{ends[0].endSample, "C0 19 0"});
        EXPECT_NE(next, target.log.rend());
        EXPECT_TRUE(scheduler.playing());
    }
}

// At any rate the end is reported a lookahead early and the next song begins exactly at the
// end; the rate lasts from one song to the next.
TEST(SongScheduler, RateScalesTheTempoAndKeepsTheSwitchGapless) {
    for (const double rate : {0.5, 2.0}) {
        SCOPED_TRACE(rate);
        Recorder target;
        qvt::SongScheduler scheduler(target, kRate, 1, 2.0, 0.005);
        std::vector<qvt::PlayEnd> ends;
        int64_t reportedAt = 0;
        const auto remember = [&](const qvt::PlayEnd& e) {
            ends.push_back(e);
            reportedAt = scheduler.position();
        };
        std::vector<float> left(64), right(64);
        scheduler.setRate(rate);
        scheduler.start(tinySong(), remember);
        while (ends.empty()) scheduler.render(left.data(), right.data(), 64);
        scheduler.start(tinySong(), remember);
        while (ends.size() < 2) scheduler.render(left.data(), right.data(), 64);
        const int64_t length = int64_t(1764 / rate);
        EXPECT_EQ(ends[0].endSample, length);
        EXPECT_EQ(ends[1].endSample - reportedAt, 220);  // the lookahead, 5 ms
        EXPECT_EQ(ends[1].startSample, ends[0].endSample);
        EXPECT_EQ(ends[1].endSample, 2 * length);
        // The note on of the second song, 10 ms of song time after its start.
        const auto second =
            std::find(target.log.rbegin(), target.log.rend(),
                      Recorded{length + int64_t(std::ceil(441 / rate)), "90 60 100"});
        EXPECT_NE(second, target.log.rend());
    }
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate);
    scheduler.setRate(9.0);
    EXPECT_EQ(scheduler.rate(), qvt::kMaxRate);
}

// A loop from 10 ms to the end (40 ms) played twice more, then faded out over 50 ms.
TEST(SongScheduler, LoopsThenFades) {
    struct Case {
        double fadeSeconds;
        int64_t end;
    };
    for (const Case c : {Case{0, 4410}, Case{0.05, 6615}}) {
        SCOPED_TRACE(c.fadeSeconds);
        Recorder target;
        std::vector<float> out;
        qvt::PlayOptions options;
        options.loopStartUs = 10000;
        options.loopEndUs = 40000;
        options.loops = 2;
        options.fadeSeconds = c.fadeSeconds;
        const qvt::PlayEnd end = qvt::renderSong(
            *tinySong(), target, kRate,
            [&](const float* left, const float*, int n) { out.insert(out.end(), left, left + n); },
            1, 2.0, options);
        EXPECT_EQ(end.endSample, c.end);
        // The note at 10 ms, again at every pass: with the fade, the loop goes on meanwhile.
        int notes = 0;
        for (const Recorded& r : target.log) notes += r.what == "90 60 100";
        EXPECT_EQ(notes, c.fadeSeconds > 0 ? 5 : 3);
        if (c.fadeSeconds > 0) {
            const int64_t fadeStart = c.end - 2205;
            EXPECT_FLOAT_EQ(out[size_t(fadeStart - 1)], 0.5f);
            EXPECT_NEAR(out[size_t(fadeStart + 1102)], 0.25f, 0.01f);
            EXPECT_EQ(target.log.back(), (Recorded{c.end, "silence"}));
        }
    }
}

// What qvt render counts on (its progress total) is where the scheduler ends the play, loops
// or not: a loop whose points fall on one sample is no loop to either.
TEST(SongScheduler, PlayLengthIsWhereThePlayEnds) {
    struct Case {
        const char* what;
        int64_t startUs, loopStartUs, loopEndUs;
        int loops;
        double fadeSeconds;
    };
    const Case cases[] = {
        {"no loop", 0, 0, 0, 0, 0},
        {"a start inside the song", 12000, 0, 0, 0, 0},
        {"a start past the end", 90000, 0, 0, 0, 0},
        {"two loops, then the rest", 0, 10000, 30000, 2, 0},
        {"a loop and a fade", 0, 10000, 40000, 1, 0.05},
        {"points on one sample", 0, 10000, 10011, 1, 0.05},
        {"points on neighbouring samples", 0, 10000, 10023, 3, 0},
        {"a start past the loop", 35000, 10000, 30000, 2, 0.05},
        {"a start inside the loop", 20000, 10000, 30000, 1, 0},
        {"more loops than years", 0, 10000, 40000, std::numeric_limits<int>::max(), 0},
        {"a fade of ages", 0, 10000, 40000, 1, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvt::PlayOptions options;
        options.startUs = c.startUs;
        options.loopStartUs = c.loopStartUs;
        options.loopEndUs = c.loopEndUs;
        options.loops = c.loops;
        options.fadeSeconds = c.fadeSeconds;
        const int64_t length = qvt::playLengthSamples(*tinySong(), options, kRate);
        EXPECT_GE(length, 0);
        if (length > 100000) continue;  // not to be played out here
        Recorder target;
        const qvt::PlayEnd end = qvt::renderSong(*tinySong(), target, kRate, {}, 1, 0.0, options);
        EXPECT_EQ(end.endSample - end.startSample, length);
    }
}

void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The work of a render call's messages, as the scheduler weighs them.
int workOf(const Recorded& r) {
    if (r.what == "release") return qvt::kLoopJumpWork;
    // "9n key velocity", the velocity not 0.
    if (r.what[0] == '9' && r.what[2] == ' ' && r.what.substr(r.what.size() - 2) != " 0")
        return qvt::kNoteOnWork;
    return qvt::kMessageWork;
}

// Whatever a song holds, a render call sends no more than its budget: a song that needs more
// plays late, every message still going out in its order, and ends; its end report stays true.
// 1 ms a tick.
TEST(SongScheduler, HostileSongsPlayLateInBlocksOfBoundedWork) {
    struct Case {
        const char* what;
        Bytes events;
        qvt::PlayOptions options;
        int notesOn;  // how many note-ons go out in all; -1: not counted
    };
    Bytes controllers, chords, chaseable;
    for (int i = 0; i < 60000; ++i) append(controllers, controlChange(0, i % 16, 7, i % 128));
    for (int i = 0; i < 2000; ++i) append(chords, noteOn(0, i % 16, i % 128, 100));
    // Parameters enough that the chase itself is more than a block's work.
    for (int i = 0; i < 10000; ++i)
        append(chaseable,
               cat({controlChange(0, i % 16, 99, i / 16 % 128),
                    controlChange(0, i % 16, 98, i / 2048), controlChange(0, i % 16, 6, 1)}));
    qvt::PlayOptions oneSampleLoop;
    oneSampleLoop.loopStartUs = 100000;
    oneSampleLoop.loopEndUs = 100023;
    oneSampleLoop.loops = 1;
    oneSampleLoop.fadeSeconds = 1;
    qvt::PlayOptions from50ms;
    from50ms.startUs = 50000;
    Bytes loopNotes;
    for (int key = 20; key < 120; ++key) loopNotes = cat({loopNotes, noteOn(0, 0, key, 100)});
    const Case cases[] = {
        {"60000 controllers at once, then a note",
         cat({controllers, noteOn(1, 0, 60, 100)}),
         {},
         1},
        {"2000 notes at once, then one more", cat({chords, noteOn(1, 0, 60, 100)}), {}, 2001},
        {"a chase of 30000 messages", cat({chaseable, noteOn(100, 0, 60, 100)}), from50ms, 1},
        {"a loop one sample long with 100 notes, faded", cat({noteOn(100, 1, 10, 90), loopNotes}),
         oneSampleLoop, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto song = std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
            smf(0, 1000, {cat({tempo(0, 1000000), c.events, endOfTrack(200)})})));
        Recorder target;
        qvt::SongScheduler scheduler(target, kRate, 64, 0.5, 0.02);
        std::vector<qvt::PlayEnd> ends;
        scheduler.start(
            song, [&](const qvt::PlayEnd& e) { ends.push_back(e); }, c.options);
        std::vector<float> left(1024), right(1024);
        int blocks = 0;
        for (; blocks < 2000 && scheduler.active(); ++blocks) {
            const size_t before = target.log.size();
            scheduler.render(left.data(), right.data(), 1024);
            int work = 0;
            for (size_t i = before; i < target.log.size(); ++i) work += workOf(target.log[i]);
            ASSERT_LE(work, 1024 * qvt::kWorkPerFrame + qvt::kLoopJumpWork) << "block " << blocks;
        }
        EXPECT_FALSE(scheduler.active());
        ASSERT_EQ(ends.size(), 1u);
        // The end came where it was told, and nothing of the song after it.
        const auto last = std::find_if(
            target.log.rbegin(), target.log.rend(),
            [](const Recorded& r) { return r.what != "silence" && r.what != "release"; });
        ASSERT_NE(last, target.log.rend());
        EXPECT_LE(last->frame, ends[0].endSample);
        if (c.notesOn >= 0) {
            const auto notes =
                std::count_if(target.log.begin(), target.log.end(),
                              [](const Recorded& r) { return workOf(r) == qvt::kNoteOnWork; });
            EXPECT_EQ(notes, c.notesOn);
            // Late, the song's messages still go out in its order: its last note-on last.
            EXPECT_EQ(last->what, "90 60 100");
        }
    }
}

}  // namespace
