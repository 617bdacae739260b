// The synthesizer device on FluidSynth for real, on the file output: its scratch file goes with
// the engine. Needs a General MIDI SoundFont; skipped without one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_device.h"
#include "synth_fixtures.h"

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

}  // namespace
