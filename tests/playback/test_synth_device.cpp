// FluidSynth for real: the engine on the file output (its scratch file, its position, its threads
// keeping out of each other's way) and the offline renderer. Needs a General MIDI SoundFont;
// skipped without one. TMediaPlayer on the same engine is tested in
// tests/player/test_media_player_sound.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "error.h"
#include "eventually.h"
#include "fluid_target.h"
#include "midi_bytes.h"
#include "offline_render.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_device.h"
#include "synth_fixtures.h"
#include "synth_settings.h"
#include "wav_file.h"

namespace {

using namespace qvt::test;

TEST(SynthDevice, ScratchOutputFileGoesWithTheEngine) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string saved = oldTemp ? oldTemp : "";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    {
        qvt::SynthEngine engine(fileOutput(""));
        engine.waitUntilReady();
        const std::string audioFile = engine.audioFilePath();
        EXPECT_EQ(audioFile.substr(0, scratch.path().size() + 1), scratch.path() + "/");
        EXPECT_TRUE(ScratchDir::exists(audioFile));
    }
    if (oldTemp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(scratch.names().empty());
}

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
    // An organ note every 100 ms for 20 s (1 ms a tick).
    Bytes events = cat({tempo(0, 600000), programChange(0, 0, 19)});
    for (int i = 0; i < 200; ++i) {
        const Bytes note = cat({noteOn(i == 0 ? 0 : 10, 0, 60, 100), noteOff(90, 0, 60)});
        events.insert(events.end(), note.begin(), note.end());
    }
    const Bytes end = endOfTrack();
    events.insert(events.end(), end.begin(), end.end());
    const auto song =
        std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(0, 600, {events})));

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

// Stop in the middle of a note held by the pedal: silence from the next synthesizer block on,
// but for the faint last of the reverb.
TEST(FluidSynthRender, StopLeavesNothingSounding) {
    REQUIRE_SOUNDFONT();
    const qvt::LoadedSynth loaded(qvt::findSoundFont(""));
    fluid_synth_t* synth = loaded.get();
    {
        qvt::FluidSynthTarget target(synth);
        qvt::SongScheduler scheduler(target, 44100, target.quantum());
        scheduler.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(chordSong())));
        std::vector<float> left(4410), right(4410);
        scheduler.render(left.data(), right.data(), 4410);  // 100 ms into the chord
        ASSERT_GT(std::fabs(left[4000]) + std::fabs(right[4000]), 0.0f);
        scheduler.stop();
        scheduler.render(left.data(), right.data(), 4410);
        float loudest = 0;
        for (size_t i = size_t(target.quantum()); i < left.size(); ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        EXPECT_LT(loudest, 0.001f);  // -60 dB
        EXPECT_EQ(fluid_synth_get_active_voice_count(synth), 0);
    }
}

TEST(FluidSynthRender, SongToAudioFile) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());

    const std::string wavPath = scratch.file("song.wav");
    qvt::renderSongToFile(song, wavPath, qvt::AudioFileFormat::Wav);
    const Wav wav = readWav(wavPath);
    EXPECT_EQ(wav.sampleRate, 44100);
    // The song and a ringing tail of at most two seconds.
    EXPECT_GE(wav.samples.size(), size_t(44100) * 4 / 10 * 2);
    EXPECT_LE(wav.samples.size(), size_t(44100) * 25 / 10 * 2);
    EXPECT_GT(rms(wav.samples, 0, size_t(44100) * 3 / 10 * 2), 0.01);

    const std::string flacPath = scratch.file("song.flac");
    qvt::renderSongToFile(song, flacPath, qvt::AudioFileFormat::Flac);
    const std::vector<uint8_t> flac = ScratchDir::read(flacPath);
    ASSERT_GE(flac.size(), 4u);
    EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");

    // A folder that is not there: an error, and nothing left behind.
    EXPECT_THROW(
        qvt::renderSongToFile(song, scratch.file("no/such.wav"), qvt::AudioFileFormat::Wav),
        qvt::Error);
    EXPECT_THROW(
        qvt::renderSongToFile(song, scratch.file("no/such.flac"), qvt::AudioFileFormat::Flac),
        qvt::Error);
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"song.wav", "song.flac"}));
}

// FluidSynth's own file writer fed by the player's scheduler a synthesizer block (64 frames) at a
// time, in blocks of 1024 frames, with a tail of up to two seconds: how qvt render made its files
// before its sound went through the limiter.
std::vector<uint8_t> renderedByFluidSynthsFileWriter(const qvt::MidiSong& song,
                                                     const std::string& path, const char* type) {
    class WriterTarget : public qvt::SynthTarget {
    public:
        WriterTarget(fluid_synth_t* synth, fluid_file_renderer_t* writer)
            : synth_(synth), writer_(writer) {}
        void send(const qvt::MidiEvent& e, qvt::ByteView payload) override {
            synth_.send(e, payload);
        }
        void releaseAll() override { synth_.releaseAll(); }
        void silenceAll() override { synth_.silenceAll(); }
        void reset() override { synth_.reset(); }
        bool sounding() const override { return synth_.sounding(); }
        void render(float*, float*, int frames) override {
            for (int done = 0; done < frames; done += 64)
                EXPECT_EQ(fluid_file_renderer_process_block(writer_), FLUID_OK);
        }

    private:
        qvt::FluidSynthTarget synth_;
        fluid_file_renderer_t* writer_;
    };
    const qvt::SynthSettings settings;
    fluid_settings_setstr(settings.get(), "audio.file.name", path.c_str());
    fluid_settings_setstr(settings.get(), "audio.file.type", type);
    fluid_settings_setint(settings.get(), "audio.period-size", 64);
    const qvt::FluidSynthPtr synth = settings.makeSynth();
    qvt::loadSoundFont(synth.get(), qvt::findSoundFont(""));
    fluid_file_renderer_t* writer = new_fluid_file_renderer(synth.get());
    {
        WriterTarget target(synth.get(), writer);
        qvt::SongScheduler scheduler(target, 44100, 64, 2.0);
        scheduler.start(std::make_shared<const qvt::MidiSong>(song));
        std::vector<float> left(1024), right(1024);
        while (scheduler.active()) scheduler.render(left.data(), right.data(), 1024);
    }
    delete_fluid_file_renderer(writer);
    return ScratchDir::read(path);
}

// A song that stays within the limiter's ceiling renders to the very same bytes as FluidSynth's
// own file writer gives: the limiter leaves it untouched and its delay is taken out.
TEST(FluidSynthRender, QuietSongGivesTheSameFileAsFluidSynthsOwnWriter) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());
    for (const auto& [format, type] : {std::pair{qvt::AudioFileFormat::Wav, "wav"},
                                       std::pair{qvt::AudioFileFormat::Flac, "flac"}}) {
        SCOPED_TRACE(type);
        const std::string ours = scratch.file(std::string("ours.") + type);
        ASSERT_TRUE(qvt::renderSongToFile(song, ours, format));
        const std::vector<uint8_t> expected = renderedByFluidSynthsFileWriter(
            song, scratch.file(std::string("theirs.") + type), type);
        ASSERT_GT(expected.size(), 10000u);  // a whole file, not just a header
        EXPECT_TRUE(ScratchDir::read(ours) == expected);
    }
}

TEST(FluidSynthRender, AudioFileReportsProgressAndCanBeCancelled) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());
    const std::string path = scratch.write("song.wav", {1, 2, 3});
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);

    // Frames counted up towards the song and its longest tail; all of them land in the file,
    // which replaces the old one and keeps its mode.
    std::vector<int64_t> done;
    int64_t total = 0;
    ASSERT_TRUE(qvt::renderSongToFile(song, path, qvt::AudioFileFormat::Wav, {},
                                      [&](int64_t framesDone, int64_t framesTotal) {
                                          done.push_back(framesDone);
                                          total = framesTotal;
                                          return true;
                                      }));
    EXPECT_NEAR(double(total), (double(kChordSongUs) / 1e6 + 2.0) * 44100, 1.0);
    ASSERT_FALSE(done.empty());
    EXPECT_GT(done.front(), 0);
    EXPECT_TRUE(std::adjacent_find(done.begin(), done.end(), std::greater_equal<int64_t>()) ==
                done.end());
    EXPECT_LE(done.back(), total + 1024);
    EXPECT_EQ(int64_t(readWav(path).samples.size()), done.back() * 2);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Cancelled at the first report or later: the old file stays as it was, nothing else is left.
    const std::vector<uint8_t> rendered = ScratchDir::read(path);
    for (const qvt::AudioFileFormat format :
         {qvt::AudioFileFormat::Wav, qvt::AudioFileFormat::Flac}) {
        for (const int stopAt : {1, 10}) {
            SCOPED_TRACE(stopAt);
            int calls = 0;
            EXPECT_FALSE(qvt::renderSongToFile(song, path, format, {},
                                               [&](int64_t, int64_t) { return ++calls < stopAt; }));
            EXPECT_EQ(calls, stopAt);
            EXPECT_EQ(ScratchDir::read(path), rendered);
            EXPECT_EQ(scratch.names(), std::set<std::string>{"song.wav"});
        }
    }
}

}  // namespace
