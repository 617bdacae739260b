// FluidSynth for real: the device and TMediaPlayer on the file output, the offline renderer, and
// the errors a user can meet. Needs a General MIDI SoundFont; skipped without one.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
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
#include "fluid_target.h"
#include "media_player.h"
#include "midi_bytes.h"
#include "offline_render.h"
#include "scratch_dir.h"
#include "synth_device.h"

namespace {

using namespace qvt::test;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_synth_device";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool haveSoundFont() {
    try {
        qvt::findSoundFont("");
        return true;
    } catch (const qvt::Error&) {
        return false;
    }
}

#define REQUIRE_SOUNDFONT() \
    if (!haveSoundFont())   \
    GTEST_SKIP() << "no General MIDI SoundFont installed (e.g. Debian's fluid-soundfont-gm)"

// 1 ms per tick: a piano chord from 1 ms to 301 ms, a pedal held over it, the end at 400 ms.
Bytes chordSong() {
    return smf(0, 600,
               {cat({tempo(0, 600000), programChange(0, 0, 0), controlChange(0, 0, 64, 127),
                     noteOn(1, 0, 60, 110), noteOn(0, 0, 64, 110), noteOn(0, 0, 67, 110),
                     noteOff(300, 0, 60), noteOff(0, 0, 64), noteOff(0, 0, 67), endOfTrack(99)})});
}
const int64_t kSongUs = 400000;

double rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from)) / 32768.0;
}

struct Wav {
    int sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved stereo
};

Wav readWav(const std::string& path) {
    const std::vector<uint8_t> bytes = ScratchDir::read(path);
    Wav wav;
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return wav;
    const auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    wav.sampleRate = int(u32(24));
    const size_t dataBytes = std::min<size_t>(u32(40), bytes.size() - 44);
    for (size_t i = 44; i + 1 < 44 + dataBytes; i += 2)
        wav.samples.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    return wav;
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

qvt::EngineOptions fileOutput(const std::string& audioFile) {
    qvt::EngineOptions options;
    options.driver = "file";
    options.audioFile = audioFile;
    options.fileRealTime = false;
    return options;
}

TEST(SynthDevice, PlaysASongToItsEndThroughTheFileOutput) {
    REQUIRE_SOUNDFONT();
    ensureApplication();
    ScratchDir scratch;
    const std::string songPath = scratch.write("qvt1.tmp", chordSong());
    const std::string wavPath = scratch.file("out.wav");
    const bool strayBefore = exists("fluidsynth.wav");
    qvt::PlayEnd end;
    int sampleRate = 0;
    {
        qvt::SynthEngine engine(fileOutput(wavPath));
        qvt::SynthDevice device(engine);
        TMediaPlayer player(device);
        std::vector<TMediaPlayer::TMPModes> modesRead;
        QObject::connect(&player, &TMediaPlayer::OnNotify,
                         [&] { modesRead.push_back(player.Mode()); });

        player.FileName = QString::fromStdString(songPath);
        player.Open();
        player.Play();
        player.setNotify(true);
        // A guard against hanging, not a timing check: the fast file output takes milliseconds.
        const QDeadlineTimer guard(60000);
        while (modesRead.empty() && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

        ASSERT_EQ(modesRead,
                  std::vector<TMediaPlayer::TMPModes>{TMediaPlayer::TMPModes::mpStopped});
        EXPECT_EQ(engine.outputName(), "file");
        ASSERT_TRUE(engine.lastEnd().has_value());
        end = *engine.lastEnd();
        sampleRate = engine.sampleRate();
        // The end is reported ahead of time; the song plays on to its end before Stop.
        while (std::llround(engine.position() * sampleRate) < end.endSample - end.startSample &&
               !guard.hasExpired())
            QThread::msleep(1);

        // The device tells how far its song has got: all of it at the end, nothing once closed.
        EXPECT_NEAR(device.position(), kSongUs / 1e6, 1.0 / sampleRate);
        player.Stop();
        player.Close();
        EXPECT_EQ(player.Mode(), TMediaPlayer::TMPModes::mpNotReady);
        EXPECT_EQ(device.position(), 0.0);
    }
    // The end fell where the song's length puts it.
    EXPECT_EQ(end.endSample - end.startSample, (kSongUs * sampleRate + 500000) / 1000000);

    const Wav wav = readWav(wavPath);
    ASSERT_EQ(wav.sampleRate, sampleRate);
    const size_t start = size_t(end.startSample) * 2;
    EXPECT_GE(wav.samples.size(), size_t(end.endSample) * 2);
    // The chord sounds; the first millisecond, before it, is silent.
    EXPECT_GT(rms(wav.samples, start + 100, start + size_t(sampleRate) * 3 / 10 * 2), 0.01);
    EXPECT_EQ(rms(wav.samples, start, start + 60), 0.0);

    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"qvt1.tmp", "out.wav"}));
    EXPECT_EQ(exists("fluidsynth.wav"), strayBefore);
}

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
        EXPECT_TRUE(exists(audioFile));
    }
    if (oldTemp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(filesIn(scratch.path()).empty());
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
    // A guard against hanging, not a timing check.
    const auto waitFor = [](const std::function<bool()>& done) {
        const QDeadlineTimer guard(60000);
        while (!done() && !guard.hasExpired()) QThread::msleep(1);
        return done();
    };
    EXPECT_EQ(engine.position(), 0.0);
    EXPECT_FALSE(engine.sounding());

    // 100 ms with nothing but the end.
    ASSERT_TRUE(engine.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
                                 smf(0, 600, {cat({tempo(0, 600000), endOfTrack(100)})}))),
                             {}));
    ASSERT_TRUE(waitFor([&] { return !engine.sounding(); }));
    EXPECT_DOUBLE_EQ(engine.position(), 0.1);

    // A minute of the same, stopped once 100 ms have been rendered.
    const int64_t beforeStart = clock;
    ASSERT_TRUE(engine.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
                                 smf(0, 600, {cat({tempo(0, 600000), endOfTrack(60000)})}))),
                             {}));
    const int64_t afterStart = clock;
    ASSERT_TRUE(waitFor([&] { return clock >= afterStart + 4410; }));
    EXPECT_TRUE(engine.sounding());
    engine.stop();
    const int64_t afterStop = clock;
    const double stoppedAt = engine.position();
    EXPECT_GE(stoppedAt, 4410 / rate);
    EXPECT_LE(stoppedAt, double(afterStop - beforeStart) / rate);
    EXPECT_FALSE(engine.sounding());
    ASSERT_TRUE(waitFor([&] { return clock >= afterStop + 4410; }));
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
        const QDeadlineTimer guard(60000);  // against hanging, not a timing check
        while (clock < until && !guard.hasExpired()) QThread::msleep(1);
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

// Continuous play as the window does it: the end notice reaches the controlling thread's event
// loop, which opens and starts the next song. Whatever the output's block size, the next song's
// first sample lands exactly at the previous song's end.
TEST(SynthEngine, NextSongStartsExactlyAtThePreviousEndAtAnyPeriod) {
    REQUIRE_SOUNDFONT();
    ensureApplication();
    ScratchDir scratch;
    // A: 640 ms of silence (28224 samples at 44.1 kHz, a whole number of synthesizer blocks).
    const std::string first = scratch.write(
        "a.mid", smf(0, 600, {cat({tempo(0, 600000), programChange(0, 0, 19), endOfTrack(640)})}));
    // B: an organ note from its first instant.
    const std::string second = scratch.write(
        "b.mid", smf(0, 600,
                     {cat({tempo(0, 600000), programChange(0, 0, 19), noteOn(0, 0, 60, 120),
                           noteOff(100, 0, 60), endOfTrack(100)})}));
    for (const int period : {64, 256, 1024, 4096}) {
        SCOPED_TRACE(period);
        std::atomic<int64_t> firstSound{-1};
        std::atomic<qvt::SynthEngine*> running{nullptr};
        std::atomic<bool> noticeTaken{false};
        qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
        options.fileRealTime = true;
        options.period = period;
        options.monitor = [&](const float* left, const float* right, int frames, int64_t at) {
            // Once the end is announced, the output waits for this thread to take the notice,
            // as an unloaded machine would be in time to: the test is where the next song
            // lands, not how quickly a busy test machine wakes up.
            const qvt::SynthEngine* engine = running.load();
            if (engine && engine->lastEnd())
                for (int i = 0; i < 5000 && !noticeTaken.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (firstSound.load() >= 0) return;
            for (int i = 0; i < frames; ++i) {
                // The reverb of an idle synth hums at about -160 dB: not a sound.
                if (std::fabs(left[i]) > 1e-4f || std::fabs(right[i]) > 1e-4f) {
                    firstSound = at + i;
                    return;
                }
            }
        };
        qvt::SynthEngine engine(options);
        running = &engine;
        qvt::SynthDevice device(engine);
        TMediaPlayer player(device);
        std::vector<qvt::PlayEnd> ends;
        QObject::connect(&player, &TMediaPlayer::OnNotify, [&] {
            noticeTaken = true;
            ends.push_back(*engine.lastEnd());
            if (ends.size() == 1) {
                player.FileName = QString::fromStdString(second);
                player.Open();
                player.Play();
            }
        });
        player.FileName = QString::fromStdString(first);
        player.Open();
        player.Play();
        // A guard against hanging, not a timing check.
        const QDeadlineTimer guard(60000);
        while (ends.size() < 2 && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[1].startSample, ends[0].endSample);
        EXPECT_EQ(ends[0].endSample - ends[0].startSample, 28224);
        // The note sounds from the first synthesizer block of B on, and not a sample before.
        EXPECT_GE(firstSound.load(), ends[0].endSample);
        EXPECT_LT(firstSound.load(), ends[0].endSample + 64);
        EXPECT_GE(engine.endLead() * engine.sampleRate(), 3.0 * period);
        player.Close();
        running = nullptr;
    }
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
    const auto waitFor = [](const std::function<bool()>& done) {
        const QDeadlineTimer guard(60000);  // a guard against hanging, not a timing check
        while (!done() && !guard.hasExpired()) QThread::msleep(1);
        return done();
    };
    const auto song = [](int endMs) {
        return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
            smf(0, 600, {cat({tempo(0, 600000), noteOn(0, 0, 60, 100), endOfTrack(endMs)})})));
    };

    // Held inside a block while a song plays: the queries answer from what was published.
    ASSERT_TRUE(engine.start(song(60000), {}));
    hold = true;
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        (void)engine.position();
        (void)engine.playing();
        (void)engine.sounding();
        (void)engine.lastEnd();
        answered = true;
    });
    const bool answeredWhileHeld = waitFor([&] { return answered.load(); });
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
    ASSERT_TRUE(waitFor([&] { return ends.load() > 0 && !engine.sounding(); }));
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

TEST(SynthDevice, OpenErrorsSayWhatIsWrong) {
    ensureApplication();
    ScratchDir scratch;
    const std::string good = scratch.write("good.mid", chordSong());
    const std::string bad = scratch.write("bad.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0});
    using Code = qvt::Error::Code;
    struct Case {
        const char* name;
        std::string soundFont;
        std::string driver;
        std::string path;
        qvt::Error error;
    };
    const std::string noFont = scratch.file("none.sf2");
    const std::string gone = scratch.file("gone.mid");
    const Case cases[] = {
        // The header claims 6 bytes; the file ends after 1 of them.
        {"not a MIDI file", noFont, "file", bad,
         qvt::Error(Code::DeviceSongUnreadable)
             .cause(qvt::Error(Code::MidiHeaderTruncated).offset(9))},
        {"no such file", noFont, "file", gone,
         qvt::Error(Code::DeviceFileUnreadable).cause(qvt::Error(Code::CannotOpen).path(gone))},
        {"no SoundFont", noFont, "file", good, qvt::Error(Code::SoundFontNotFound).items({noFont})},
        {"no sound output", "", "no-such-output", good,
         qvt::Error(Code::NoAudioOutput).items({"no-such-output"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.soundFont.empty() && !haveSoundFont()) continue;
        qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
        options.soundFont = c.soundFont;
        options.driver = c.driver;
        qvt::SynthEngine engine(options);
        qvt::SynthDevice device(engine);
        TMediaPlayer player(device);
        player.FileName = QString::fromStdString(c.path);
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const qvt::Error& e) {
            EXPECT_EQ(e.kind(), qvt::Error::Kind::Device);
            EXPECT_EQ(e, c.error) << e.what();
        }
        EXPECT_EQ(player.Mode(), TMediaPlayer::TMPModes::mpNotReady);
        EXPECT_FALSE(device.isOpen());
    }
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
    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"song.wav", "song.flac"}));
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
    EXPECT_NEAR(double(total), (double(kSongUs) / 1e6 + 2.0) * 44100, 1.0);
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
            EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"song.wav"});
        }
    }
}

}  // namespace
