// The window's device loads the engine module: until then it answers that nothing is open; a
// module that cannot be loaded fails every open() with its reason; the built module plays, and
// its errors reach the window as the engine raised them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_loader.h"
#include "eventually.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "scratch_dir.h"

namespace {

using namespace qvt::test;
using Code = qvt::Error::Code;

TEST(EngineModuleDevice, AModuleThatCannotBeLoadedFailsEveryOpenWithItsReason) {
    ScratchDir scratch;
    const std::string song = scratch.write("song.mid", smf(0, 96, {endOfTrack()}));
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "loaded by open");
        EngineModuleDevice device(scratch.file("missing.so"));
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(device.position(), 0.0);
        device.stop();
        device.close();
        // The media controls may set these at any time; nothing to seek yet.
        device.setRate(1.5);
        device.setVolume(0.25);
        EXPECT_EQ(device.rate(), 1.5);
        EXPECT_EQ(device.volume(), 0.25);
        EXPECT_FALSE(device.seek(3.0));
        if (prepared) device.prepare();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                device.open(song);
                ADD_FAILURE() << "opened";
            } catch (const qvt::Error& e) {
                EXPECT_EQ(e.code(), Code::SynthPrepareFailed);
                EXPECT_NE(e.name().find("missing.so"), std::string::npos) << e.name();
            }
        }
        EXPECT_FALSE(device.isOpen());
        EXPECT_FALSE(device.isPlaying());
        device.setVolume(0.5);
        EXPECT_EQ(device.volume(), 0.5);
    }
}

TEST(EngineModuleDevice, TheBuiltModulePlaysAndItsErrorsArriveWhole) {
    ScratchDir scratch;
    const std::string bad = scratch.write("bad.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0});
    const std::string good = scratch.write(
        "good.mid",
        smf(0, 600,
            {cat({tempo(0, 600000), noteOn(0, 0, 60, 100), noteOff(50, 0, 60), endOfTrack()})}));
    // The module's engine takes its output from the environment when it is made: a file, here.
    setenv("QVT_AUDIO_DRIVER", "file", 1);
    EngineModuleDevice device(engineModulePath());
    // Set before the module is there: passed on once it is.
    device.setRate(0.75);
    device.prepare();
    try {
        device.open(bad);
        ADD_FAILURE() << "opened";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e, qvt::Error(Code::DeviceSongUnreadable)
                         .cause(qvt::Error(Code::MidiHeaderTruncated).offset(9)))
            << e.what();
    }
    try {
        device.open(good);
    } catch (const qvt::Error& e) {
        if (e.code() == Code::SoundFontNotFound) GTEST_SKIP() << e.what();
        throw;
    }
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.rate(), 0.75);
    device.setRate(1.0);
    std::atomic<int> ends{0};
    ASSERT_TRUE(device.play([&] { ++ends; }));
    EXPECT_TRUE(eventually([&] { return ends.load() == 1; }));
    device.close();
    EXPECT_FALSE(device.isOpen());
}

// With no sound server and no sound card, a Play tries every output; the libraries behind them
// (ALSA's, FluidSynth's, JACK's) would write dozens of lines on the standard error of whatever
// started the window. They write none: the failure reaches the window as an error, and
// QVT_VERBOSE=1 lets them speak.
TEST(EngineModuleDevice, TheSoundLibrariesSayNothingOnStandardErrorWhenNoOutputOpens) {
    ScratchDir scratch;
    const std::string song = scratch.write(
        "song.mid", smf(0, 96, {cat({noteOn(0, 0, 60, 100), noteOff(96, 0, 60), endOfTrack()})}));
    // The process's engine takes its outputs from the environment when the module makes it.
    unsetenv("QVT_AUDIO_DRIVER");
    unsetenv("QVT_VERBOSE");
    setenv("PULSE_SERVER", ("unix:" + scratch.file("no-server")).c_str(), 1);
    const std::string said = scratch.file("stderr.txt");
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    bool played = false;
    std::string failure;
    {
        EngineModuleDevice device(engineModulePath());
        try {
            device.open(song);
            played = device.play([] {});
            device.close();
        } catch (const qvt::Error& e) {
            failure = e.what();
        }
    }
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (played) GTEST_SKIP() << "a sound output opened here: nothing to be quiet about";
    EXPECT_NE(failure, "") << "the failure reaches the window";
    const std::vector<uint8_t> written = ScratchDir::read(said);
    EXPECT_EQ(std::string(written.begin(), written.end()), "");
}

}  // namespace
