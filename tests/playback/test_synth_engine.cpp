// The engine on FluidSynth for real, on the file output: its position, seeks, tempo and volume,
// and its threads keeping out of each other's way. Needs a General MIDI SoundFont; skipped
// without one. TMediaPlayer on the same engine is tested in
// tests/player/test_media_player_sound.cpp, the audio thread's part alone in
// test_audio_renderer.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "eventually.h"
#include "midi_bytes.h"
#include "qvt/device/sequencer_device.h"
#include "qvt/playback/synth_engine.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_fixtures.h"

namespace {

using namespace qvt::test;

// The position runs on the output's clock from where the song began: up to the song's length
// at its end, and no further than where stop() cut a song short.
TEST(SynthEngine, PositionFollowsTheSong) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    std::atomic<int64_t> clock{0};  // the frame after the last block rendered
    qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
    options.fileRealTime = true;
    options.monitor = [&clock](const float*, const float*, int frames, int64_t at) {
        clock = at + frames;
    };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    const double rate = engine.sampleRate();
    EXPECT_EQ(engine.position(), 0.0);
    EXPECT_FALSE(engine.sounding());

    // 100 ms with nothing but the end.
    ASSERT_TRUE(engine.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
                                 smf(0, 600, {cat({tempo(0, 600000), endOfTrack(100)})}))),
                             {}));
    ASSERT_TRUE(eventually([&] { return !engine.sounding(); }));
    EXPECT_DOUBLE_EQ(engine.position(), 0.1);

    // A minute of the same, stopped once 100 ms have been rendered.
    const int64_t beforeStart = clock;
    ASSERT_TRUE(engine.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
                                 smf(0, 600, {cat({tempo(0, 600000), endOfTrack(60000)})}))),
                             {}));
    const int64_t afterStart = clock;
    ASSERT_TRUE(eventually([&] { return clock >= afterStart + 4410; }));
    EXPECT_TRUE(engine.sounding());
    engine.stop();
    const int64_t afterStop = clock;
    const double stoppedAt = engine.position();
    EXPECT_GE(stoppedAt, 4410 / rate);
    EXPECT_LE(stoppedAt, double(afterStop - beforeStart) / rate);
    EXPECT_FALSE(engine.sounding());
    ASSERT_TRUE(eventually([&] { return clock >= afterStop + 4410; }));
    EXPECT_EQ(engine.position(), stoppedAt);
}

// An organ note every 100 ms, `count` of them (1 ms a tick).
std::shared_ptr<const qvt::MidiSong> organNotes(int count) {
    Bytes events = cat({tempo(0, 600000), programChange(0, 0, 19)});
    for (int i = 0; i < count; ++i) {
        const Bytes note = cat({noteOn(i == 0 ? 0 : 10, 0, 60, 100), noteOff(90, 0, 60)});
        events.insert(events.end(), note.begin(), note.end());
    }
    const Bytes end = endOfTrack();
    events.insert(events.end(), end.begin(), end.end());
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(0, 600, {events})));
}

// Moving within a song on the file output: the position is the place sought at once and then
// runs at the rate asked for; a seek while nothing plays does nothing; where the output has no
// volume of its own, the volume scales the sound (cubic, as a sound server's does).
TEST(SynthEngine, SeeksScalesTheTempoAndTheVolume) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    std::atomic<int64_t> clock{0};
    std::atomic<float> peak{0};
    qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
    options.fileRealTime = true;
    options.monitor = [&](const float* left, const float*, int frames, int64_t at) {
        float p = peak.load();
        for (int i = 0; i < frames; ++i) p = std::max(p, std::fabs(left[i]));
        peak = p;
        clock = at + frames;
    };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    const auto waitFrames = [&](int64_t frames) {
        const int64_t until = clock + frames;
        // Against hanging, not a timing check.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (clock < until && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto song = organNotes(200);  // 20 s

    EXPECT_FALSE(engine.seek(1.0));
    ASSERT_TRUE(engine.start(song, {}));
    waitFrames(4410);
    ASSERT_TRUE(engine.seek(5.0));
    EXPECT_EQ(engine.seekCount(), 1u);
    EXPECT_GE(engine.position(), 4.99);  // placed on the synthesizer's blocks
    EXPECT_LT(engine.position(), 5.1);

    engine.setRate(2.0);
    waitFrames(4410);  // the rate is taken at the next block
    const double before = engine.position();
    const int64_t from = clock;
    waitFrames(22050);
    const double songSeconds = engine.position() - before;
    const double clockSeconds = double(clock - from) / engine.sampleRate();
    EXPECT_NEAR(songSeconds / clockSeconds, 2.0, 0.1);
    engine.setRate(7.0);
    EXPECT_EQ(engine.rate(), qvt::kMaxRate);

    peak = 0;
    waitFrames(8820);
    const float loud = peak;
    engine.setVolume(0.5);
    EXPECT_EQ(engine.volume(), 0.5);
    waitFrames(4410);
    peak = 0;
    waitFrames(8820);
    EXPECT_NEAR(peak / loud, 0.125, 0.03);

    engine.stop();
    EXPECT_FALSE(engine.seek(1.0));
}

// A seek however far past the end (the media controls' Seek takes any offset) ends the song at
// once, as a seek just past it does; one that is no number goes to the start.
TEST(SynthEngine, SeekFarPastTheEndEndsTheSong) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    // In real time: the song lasts 10 s, its end must come within 3.
    qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
    options.fileRealTime = true;
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    const auto song = organNotes(100);
    for (const double seconds :
         {300000000.0, 999999999999.0, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(engine.start(song, {}));
        // Started while the song before ends, it waits for that end: no seek is taken till then.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!engine.seek(seconds) && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (engine.playing() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(engine.playing());
    }
    ASSERT_TRUE(engine.start(song, {}));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!engine.seek(std::numeric_limits<double>::quiet_NaN()) &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(engine.playing());
    EXPECT_LT(engine.position(), 0.1);
    engine.stop();
}

// The audio thread never waits for the controlling thread and the other way round: while a block
// is held up on the audio thread, every query answers; the end callback runs on a thread that is
// neither; and once stop() has returned no end is reported any more.
TEST(SynthEngine, AudioThreadAndCallersDoNotWaitForEachOther) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<std::thread::id> audioThread{};
    qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
    options.fileRealTime = true;
    options.period = 256;
    options.monitor = [&](const float*, const float*, int, int64_t) {
        audioThread = std::this_thread::get_id();
        while (hold.load()) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held = false;
    };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    const auto song = [](int endMs) {
        return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
            smf(0, 600, {cat({tempo(0, 600000), noteOn(0, 0, 60, 100), endOfTrack(endMs)})})));
    };

    // Held inside a block while a song plays: the queries answer from what was published.
    ASSERT_TRUE(engine.start(song(60000), {}));
    hold = true;
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        (void)engine.position();
        (void)engine.playing();
        (void)engine.sounding();
        (void)engine.lastEnd();
        answered = true;
    });
    const bool answeredWhileHeld = eventually([&] { return answered.load(); });
    hold = false;
    asker.join();
    EXPECT_TRUE(answeredWhileHeld);
    engine.stop();

    // The end notice comes from a thread of its own, once.
    std::atomic<int> ends{0};
    std::atomic<std::thread::id> endThread{};
    ASSERT_TRUE(engine.start(song(50), [&] {
        endThread = std::this_thread::get_id();
        ++ends;
    }));
    ASSERT_TRUE(eventually([&] { return ends.load() > 0 && !engine.sounding(); }));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_NE(endThread.load(), std::this_thread::get_id());
    EXPECT_NE(endThread.load(), audioThread.load());

    // Stopped around the moment the end is reported: never a report after stop() returns.
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    for (int i = 0; i < 40; ++i) {
        stopped = false;
        ASSERT_TRUE(engine.start(song(i % 8), [&] {
            if (stopped.load()) ++late;
        }));
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 5)));
        engine.stop();
        stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
