// The window's device loads the engine module: until then it answers that nothing is open; a
// module that cannot be loaded fails every open() with its reason; the built module plays, and
// its errors reach the window as the engine raised them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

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

}  // namespace
