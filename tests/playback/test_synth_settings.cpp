// The settings every synth of ours is made from, and a synth with its SoundFont for rendering on
// the spot.

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qvt/core/error.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "tiny_sound_font.h"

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
        qvt::LoadedSynth synth({missing});
        ADD_FAILURE() << "loaded";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(
            e, qvt::Error(qvt::Error::Code::SoundFontLoadFailed).path(missing).systemError(ENOENT));
    }
    // A file of another kind is refused before FluidSynth's loaders see it.
    const std::string text = scratch.write("notes.sf2", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string riff =
        scratch.write("wave.sf2", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0});
    for (const std::string& other : {text, riff}) {
        try {
            qvt::LoadedSynth synth({other});
            ADD_FAILURE() << "loaded " << other;
        } catch (const qvt::Error& e) {
            EXPECT_EQ(e, qvt::Error(qvt::Error::Code::NotASoundFont).path(other));
        }
    }

    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    const qvt::SoundFontStack fonts = qvt::findSoundFonts({});
    const qvt::LoadedSynth synth(fonts);
    EXPECT_EQ(synth.sampleRate(), 44100);
    EXPECT_EQ(fluid_synth_sfcount(synth.get()), int(fonts.size()));
    EXPECT_EQ(fluid_synth_count_midi_channels(synth.get()), 32);
}

TEST(SoundFontSetting, IsAListOfSoundFontsTheBottomFirst) {
    const char* old = std::getenv("QVT_SOUNDFONT");
    const std::string saved = old ? old : "";
    const struct {
        const char* value;
        qvt::SoundFontStack stack;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"/a.sf2", {"/a.sf2"}},
        {"/a.sf2:/b.sf2", {"/a.sf2", "/b.sf2"}},
        {":/a.sf2::/b.sf2:", {"/a.sf2", "/b.sf2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("QVT_SOUNDFONT", c.value, 1);
        else
            unsetenv("QVT_SOUNDFONT");
        EXPECT_EQ(qvt::soundFontSetting(), c.stack);
    }
    if (old)
        setenv("QVT_SOUNDFONT", saved.c_str(), 1);
    else
        unsetenv("QVT_SOUNDFONT");
}

TEST(FindSoundFonts, TakesTheOnesAskedForOrTheSystemsStack) {
    ScratchDir scratch;
    const std::string one = scratch.write("one.sf2", qvt::test::tinySoundFont({{0, 0}}));
    const std::string two = scratch.write("two.sf2", qvt::test::tinySoundFont({{1, 0}}));
    const std::string missing = scratch.file("none.sf2");
    EXPECT_EQ(qvt::findSoundFonts({one, two}), (qvt::SoundFontStack{one, two}));
    try {
        qvt::findSoundFonts({one, missing, two});
        ADD_FAILURE() << "found";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e.code(), qvt::Error::Code::SoundFontNotFound);
        EXPECT_EQ(e.items(), std::vector<std::string>{missing});
    }

    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    const qvt::SoundFontStack system = qvt::findSoundFonts({});
    ASSERT_FALSE(system.empty());
    // An SF2 at the bottom, whatever Debian's SF3 default links to.
    EXPECT_EQ(system.front().substr(system.front().size() - 4), ".sf2");
    const std::string addOn = "/usr/share/sounds/sf2/FluidR3_GS.sf2";
    if (access(addOn.c_str(), R_OK) != 0) {
        EXPECT_EQ(system.size(), 1u);
        GTEST_SKIP() << "Debian's GS add-on (fluid-soundfont-gs) is not installed";
    }
    EXPECT_EQ(system, (qvt::SoundFontStack{system.front(), addOn}));
    EXPECT_TRUE(qvt::generalMidiCoverage(system).complete());
    EXPECT_FALSE(qvt::generalMidiCoverage({addOn}).complete());
}

}  // namespace
