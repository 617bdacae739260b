// TMediaPlayer on the real device and engine, as the window drives it: a song played to its end
// through the file output, continuous play landing each song at the previous one's end, the
// errors a user can meet at Open, and a PulseAudio stream of our own that Play opens again once
// its server is back. Needs a General MIDI SoundFont; skipped without one, and the PulseAudio
// case where no private server can be started.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "event_loop.h"
#include "eventually.h"
#include "midi_bytes.h"
#include "pulse_server.h"
#include "qvt/core/error.h"
#include "qvt/playback/synth_engine.h"
#include "qvt/playback/synth_settings.h"
#include "qvt/player/media_player.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_device.h"
#include "synth_fixtures.h"
#include "wav_file.h"

namespace {

using namespace qvt::test;
using Mode = TMediaPlayer::TMPModes;

TEST(MediaPlayerSound, PlaysASongToItsEndThroughTheFileOutput) {
    REQUIRE_SOUNDFONT();
    ensureApplication();
    ScratchDir scratch;
    const std::string songPath = scratch.write("qvt1.tmp", chordSong());
    const std::string wavPath = scratch.file("out.wav");
    const bool strayBefore = ScratchDir::exists("fluidsynth.wav");
    qvt::PlayEnd end;
    int sampleRate = 0;
    {
        qvt::SynthEngine engine(fileOutput(wavPath));
        qvt::SynthDevice device(engine);
        TMediaPlayer player(device);
        std::vector<Mode> modesRead;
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

        ASSERT_EQ(modesRead, std::vector<Mode>{Mode::mpStopped});
        EXPECT_EQ(engine.outputName(), "file");
        ASSERT_TRUE(engine.lastEnd().has_value());
        end = *engine.lastEnd();
        sampleRate = engine.sampleRate();
        // The end is reported ahead of time; the song plays on to its end before Stop.
        while (std::llround(engine.position() * sampleRate) < end.endSample - end.startSample &&
               !guard.hasExpired())
            QThread::msleep(1);

        // The device tells how far its song has got: all of it at the end, nothing once closed.
        EXPECT_NEAR(device.position(), kChordSongUs / 1e6, 1.0 / sampleRate);
        player.Stop();
        player.Close();
        EXPECT_EQ(player.Mode(), Mode::mpNotReady);
        EXPECT_EQ(device.position(), 0.0);
    }
    // The end fell where the song's length puts it.
    EXPECT_EQ(end.endSample - end.startSample, (kChordSongUs * sampleRate + 500000) / 1000000);

    const Wav wav = readWav(wavPath);
    ASSERT_EQ(wav.sampleRate, sampleRate);
    const size_t start = size_t(end.startSample) * 2;
    EXPECT_GE(wav.samples.size(), size_t(end.endSample) * 2);
    // The chord sounds; the first millisecond, before it, is silent.
    EXPECT_GT(rms(wav.samples, start + 100, start + size_t(sampleRate) * 3 / 10 * 2), 0.01);
    EXPECT_EQ(rms(wav.samples, start, start + 60), 0.0);

    EXPECT_EQ(scratch.names(), (std::set<std::string>{"qvt1.tmp", "out.wav"}));
    EXPECT_EQ(ScratchDir::exists("fluidsynth.wav"), strayBefore);
}

// The window plays a song whose last track runs past the end of its file: its whole events sound,
// and it ends with the last of them, as the file lacks its End of Track.
TEST(MediaPlayerSound, PlaysASongCutShortInItsLastTrackUpToWhereItsFileEnds) {
    REQUIRE_SOUNDFONT();
    ensureApplication();
    ScratchDir scratch;
    Bytes song = chordSong();
    song.pop_back();  // End of Track's last byte
    const std::string songPath = scratch.write("qvt1.tmp", song);
    const std::string wavPath = scratch.file("out.wav");
    qvt::PlayEnd end;
    int sampleRate = 0;
    {
        qvt::SynthEngine engine(fileOutput(wavPath));
        qvt::SynthDevice device(engine);
        TMediaPlayer player(device);
        std::vector<Mode> modesRead;
        QObject::connect(&player, &TMediaPlayer::OnNotify,
                         [&] { modesRead.push_back(player.Mode()); });
        player.FileName = QString::fromStdString(songPath);
        player.Open();
        player.Play();
        player.setNotify(true);
        const QDeadlineTimer guard(60000);  // against hanging, not a timing check
        while (modesRead.empty() && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_EQ(modesRead, std::vector<Mode>{Mode::mpStopped});
        ASSERT_TRUE(engine.lastEnd().has_value());
        end = *engine.lastEnd();
        sampleRate = engine.sampleRate();
        while (std::llround(engine.position() * sampleRate) < end.endSample - end.startSample &&
               !guard.hasExpired())
            QThread::msleep(1);
        player.Stop();
        player.Close();
    }
    // The note offs at tick 301 of 600 per 0.6 s are the last events left.
    EXPECT_EQ(end.endSample - end.startSample, (301000 * int64_t(sampleRate) + 500000) / 1000000);
    const Wav wav = readWav(wavPath);
    const size_t start = size_t(end.startSample) * 2;
    EXPECT_GT(rms(wav.samples, start + 100, start + size_t(sampleRate) * 3 / 10 * 2), 0.01);
}

// Continuous play as the window does it: the end notice reaches the controlling thread's event
// loop, which opens and starts the next song. Whatever the output's block size, the next song's
// first sample lands exactly at the previous song's end: one case for each output buffer, from
// one synthesizer block to 64.
class MediaPlayerSoundAtPeriod : public testing::TestWithParam<int> {};

TEST_P(MediaPlayerSoundAtPeriod, NextSongStartsExactlyAtThePreviousEnd) {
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
    const int period = GetParam();
    std::atomic<int64_t> firstSound{-1};
    std::atomic<qvt::SynthEngine*> running{nullptr};
    std::atomic<bool> noticeTaken{false};
    qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
    options.fileRealTime = true;
    options.period = period;
    options.monitor = [&](const float* left, const float* right, int frames, int64_t at) {
        // Once the end is announced, the output waits for this thread to act on the notice,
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
        ends.push_back(*engine.lastEnd());
        if (ends.size() == 1) {
            player.FileName = QString::fromStdString(second);
            // The next song's Open reads its file, which a loaded machine may take longer
            // over than the end's lead; Play then waits for the output to take it.
            player.Open();
            noticeTaken = true;
            player.Play();
        }
        noticeTaken = true;
    });
    player.FileName = QString::fromStdString(first);
    player.Open();
    player.Play();
    // A guard against hanging, not a timing check.
    const QDeadlineTimer guard(60000);
    while (ends.size() < 2 && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_EQ(ends.size(), 2u);
    // B is shorter than the end's lead at the larger periods: its end is told before the
    // output has passed its first block on.
    while (firstSound.load() < 0 && !guard.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ends[1].startSample, ends[0].endSample);
    EXPECT_EQ(ends[0].endSample - ends[0].startSample, 28224);
    // The note sounds from the first synthesizer block of B on, and not a sample before.
    EXPECT_GE(firstSound.load(), ends[0].endSample);
    EXPECT_LT(firstSound.load(), ends[0].endSample + 64);
    EXPECT_GE(engine.endLead() * engine.sampleRate(), 3.0 * period);
    player.Close();
    running = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Frames, MediaPlayerSoundAtPeriod, testing::Values(64, 256, 1024, 4096),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

// The outputs there are: those tried when none is named, and the file output.
std::vector<std::string> everyOutput() {
    const qvt::SynthSettings settings;
    std::vector<std::string> every = qvt::outputCandidates("", settings.get());
    every.insert(every.begin() + 2, "file");
    return every;
}

TEST(MediaPlayerSound, OpenErrorsSayWhatIsWrong) {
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
         qvt::Error(Code::DeviceFileUnreadable)
             .cause(qvt::Error(Code::CannotOpen).path(gone).systemError(ENOENT))},
        {"no SoundFont", noFont, "file", good, qvt::Error(Code::SoundFontNotFound).items({noFont})},
        {"no such sound output", "", "no-such-output", good,
         qvt::Error(Code::UnknownAudioOutput).name("no-such-output").items(everyOutput())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.soundFont.empty() && !haveSoundFont()) continue;
        qvt::EngineOptions options = fileOutput(scratch.file("out.wav"));
        if (!c.soundFont.empty()) options.soundFonts = {c.soundFont};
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
        EXPECT_EQ(player.Mode(), Mode::mpNotReady);
        EXPECT_FALSE(device.isOpen());
    }
}

// Our PulseAudio stream against a private server with a null sink: named as the program, and
// when the server goes away Play reports it; a later Play, once the server is back, works again.
TEST(MediaPlayerSound, NamedPulseStreamAndPlayAgainOnceTheServerIsBack) {
    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    if (!havePulseAudio()) GTEST_SKIP() << "no PulseAudio server installed (pulseaudio)";
    ensureApplication();

    ScratchDir scratch;
    PrivateServer server(scratch.path());
    if (!server.start())
        GTEST_SKIP() << "a private PulseAudio server could not be started: " << server.failure();
    // Read by libpulse when the output connects; no other thread of this test reads it.
    const ServerVariable variable(server.address());

    const std::string song =
        scratch.write("song.mid", smf(0, 600,
                                      {cat({tempo(0, 600000), noteOn(0, 0, 60, 100),
                                            noteOff(30000, 0, 60), endOfTrack(0)})}));
    qvt::EngineOptions options;
    options.driver = "pulseaudio";
    options.prepareAtOnce = false;
    qvt::SynthEngine engine(options);
    qvt::SynthDevice device(engine);
    // Asked for before there is any stream: the stream gets it, and so does every stream
    // opened after the server came back.
    device.setVolume(0.5);
    const auto streamAtHalf = [&] {
        return commandOutput("pactl --server=" + server.address() + " list sink-inputs")
                   .find("/  50% /") != std::string::npos;
    };
    TMediaPlayer player(device);
    player.FileName = QString::fromStdString(song);
    player.Open();
    EXPECT_EQ(engine.outputName(), "pulseaudio");
    player.Play();
    EXPECT_EQ(player.Mode(), Mode::mpPlaying);
    EXPECT_TRUE(eventually(streamAtHalf));
    EXPECT_NEAR(device.volume(), 0.5, 0.01);

    const std::string streams =
        commandOutput("pactl --server=" + server.address() + " list sink-inputs");
    for (const char* property :
         {"application.name = \"QVT Player\"", "application.icon_name = \"qvtplayer\"",
          "media.role = \"music\"", "media.name = \"MIDI song playback\""})
        EXPECT_NE(streams.find(property), std::string::npos) << property << " in\n" << streams;

    // The server dies while the song plays: the next Play says so, and nothing hangs.
    server.kill();
    // The client hears of the server's death in its own time, later on a busy machine: the Play
    // that follows the news says so (whether the output noticed first or Play finds it out).
    eventually([&] { return !engine.playing(); }, std::chrono::seconds(5));
    try {
        player.Play();
        ADD_FAILURE() << "played with no sound server";
    } catch (const qvt::Error& e) {
        // The output has stopped, or does not answer, or the server cannot be reached.
        using Code = qvt::Error::Code;
        const Code said[] = {Code::AudioOutputStopped, Code::AudioOutputNotResponding,
                             Code::NoAudioOutput, Code::SoundServerUnreachable,
                             Code::SoundServerNoStream};
        EXPECT_NE(std::find(std::begin(said), std::end(said), e.code()), std::end(said))
            << e.what();
    }
    EXPECT_NE(player.Mode(), Mode::mpPlaying);
    // Still gone: the same again.
    EXPECT_THROW(player.Play(), qvt::Error);
    player.Stop();

    // Back again: the output is opened anew and the song plays.
    ASSERT_TRUE(server.start());
    player.Play();
    EXPECT_EQ(player.Mode(), Mode::mpPlaying);
    // Read once: just after a stream opens, the server's latency may still grow, and what is
    // heard (rendered less that latency) may fall back to the start for a moment.
    EXPECT_TRUE(eventually([&] { return engine.position() > 0; }));
    EXPECT_TRUE(eventually(streamAtHalf));
    EXPECT_NEAR(device.volume(), 0.5, 0.01);
    player.Stop();
    player.Close();
}

}  // namespace
