// The settings every synth of ours is made from, and a synth with its SoundFont for rendering on
// the spot.

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "qvt/core/error.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"
#include "sound_font.h"

namespace {

int intSetting(fluid_settings_t* settings, const char* name) {
    int value = -1;
    EXPECT_EQ(fluid_settings_getint(settings, name, &value), FLUID_OK) << name;
    return value;
}

TEST(SynthSettings, EverySynthIsAThirtyTwoPartModuleAtTheSettingsRate) {
    const qvt::SynthSettings settings;
    ASSERT_NE(settings.get(), nullptr);
    double rate = 0;
    ASSERT_EQ(fluid_settings_getnum(settings.get(), "synth.sample-rate", &rate), FLUID_OK);
    EXPECT_EQ(settings.sampleRate(), int(rate));
    EXPECT_EQ(settings.sampleRate(), 44100);
    EXPECT_EQ(intSetting(settings.get(), "synth.lock-memory"), 0);
    EXPECT_EQ(intSetting(settings.get(), "synth.dynamic-sample-loading"), 0);
    EXPECT_EQ(intSetting(settings.get(), "synth.cpu-cores"), 1);

    const qvt::FluidSynthPtr synth = settings.makeSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(fluid_synth_count_midi_channels(synth.get()), 32);
    // A second synth from the same settings, as the engine's output may be opened again.
    const qvt::FluidSynthPtr another = settings.makeSynth();
    EXPECT_NE(another.get(), synth.get());
}

TEST(LoadedSynth, SoundsWithItsSoundFontAndRefusesOneThatIsNotThere) {
    ScratchDir scratch;
    const std::string missing = scratch.file("none.sf2");
    try {
        qvt::LoadedSynth synth(missing);
        ADD_FAILURE() << "loaded";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e.code(), qvt::Error::Code::SoundFontLoadFailed);
        EXPECT_EQ(e.path(), missing);
    }

    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    const qvt::LoadedSynth synth(qvt::findSoundFont(""));
    EXPECT_EQ(synth.sampleRate(), 44100);
    EXPECT_EQ(fluid_synth_sfcount(synth.get()), 1);
    EXPECT_EQ(fluid_synth_count_midi_channels(synth.get()), 32);
}

}  // namespace
