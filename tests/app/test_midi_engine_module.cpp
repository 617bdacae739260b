// With QVT_MIDI_OUT the window loads the MIDI output's engine module instead of the
// synthesizer's: nothing of FluidSynth comes into the process, the songs reach a JACK client, and
// a missing server is the error the window shows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "engine_loader.h"
#include "eventually.h"
#include "jack_server.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "scratch_dir.h"

namespace {

using namespace qvt::test;

std::string mappedLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream s;
    s << maps.rdbuf();
    return s.str();
}

// Made before the device is (the first test of the file, for a run of the whole file).
TEST(MidiEngineModule, ATargetItCannotUseIsWhatOpenSays) {
    ScratchDir scratch;
    const std::string song = scratch.write("song.mid", smf(0, 600, {endOfTrack()}));
    setenv("QVT_MIDI_OUT", "alsa:synth", 1);
    EngineModuleDevice device(engineModulePath());
    try {
        device.open(song);
        ADD_FAILURE() << "opened";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e.kind(), qvt::Error::Kind::Device);
        EXPECT_EQ(e, qvt::Error(qvt::Error::Code::DeviceFailed)
                         .cause(qvt::Error(qvt::Error::Code::UnknownMidiOut).name("alsa:synth")))
            << e.what();
    }
    unsetenv("QVT_MIDI_OUT");
}

TEST(MidiEngineModule, PlaysThroughJackWithNothingOfFluidSynthLoaded) {
    if (!haveJackd()) GTEST_SKIP() << "jackd is not installed (Debian's jackd2)";
    JackServer server;
    ASSERT_TRUE(server.start());
    JackRecorder recorder(server.name());
    ASSERT_TRUE(recorder.ok());
    ScratchDir scratch;
    const std::string song = scratch.write(
        "song.mid", smf(0, 600, {cat({noteOn(0, 0, 60, 100), noteOff(50, 0, 60), endOfTrack()})}));

    setenv("JACK_DEFAULT_SERVER", (server.name() + "-none").c_str(), 1);
    setenv("QVT_MIDI_OUT", ("jack:" + recorder.port(0)).c_str(), 1);
    setenv("QVT_MIDI_RESET", "gs", 1);
    const std::string path = engineModulePath();
    EXPECT_NE(path.find("qvtmidiengine.so"), std::string::npos) << path;
    EngineModuleDevice device(path);
    device.prepare();
    // No server by that name: the window's box says so, and the device stays usable.
    try {
        device.open(song);
        ADD_FAILURE() << "opened";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e.code(), qvt::Error::Code::JackUnreachable) << e.what();
    }
    EXPECT_FALSE(device.isOpen());

    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    device.open(song);
    std::atomic<int> ends{0};
    ASSERT_TRUE(device.play([&] { ++ends; }));
    EXPECT_TRUE(eventually([&] { return ends.load() == 1; }));
    ASSERT_TRUE(recorder.waitFor(0, 3));
    const std::vector<Received> got = recorder.received(0);
    EXPECT_EQ(got[0].bytes.size(), 11u) << "GS Reset first";
    EXPECT_EQ(got[1].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    device.close();
    EXPECT_EQ(mappedLibraries().find("libfluidsynth"), std::string::npos);
    EXPECT_NE(mappedLibraries().find("qvtmidiengine.so"), std::string::npos);
}

}  // namespace
