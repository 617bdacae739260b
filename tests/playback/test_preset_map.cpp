// Which presets the loaded SoundFonts hold, and what a part plays when they lack the one it asks
// for: the module's rule, decided against SoundFonts of the test's own with known presets and
// sent to FluidSynth as an explicit bank and program.

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_bytes.h"
#include "preset_map.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "sound_module.h"
#include "tiny_sound_font.h"

namespace {

using namespace qvt::test;
using qvt::PresetFallback;

// A General MIDI font in small: a few capital tones, variations at GS's banks, three kits.
const std::vector<TinyPreset> kGmLike{{0, 0},   {0, 4},    {0, 123}, {8, 4},
                                      {128, 0}, {128, 24}, {128, 25}};

// What channel `ch` of `synth` has selected: the SoundFont, bank and program.
struct Selected {
    int font = -1, bank = -1, program = -1;
};
Selected selected(fluid_synth_t* synth, int ch) {
    Selected s;
    fluid_synth_get_program(synth, ch, &s.font, &s.bank, &s.program);
    return s;
}

// Every event of `smfBytes` but its meta events, through `module`.
void play(qvt::SoundModule& module, const Bytes& smfBytes) {
    const qvt::MidiSong song = qvt::parseMidiFile(smfBytes);
    for (const qvt::MidiEvent& e : song.events)
        if (e.kind != qvt::MidiEvent::Kind::Meta) module.send(e, song.payload(e));
    module.flush();
}

Bytes sysexOf(const Bytes& body) {
    return sysex(0, cat({body, {0xF7}}));
}
const Bytes kGsReset = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
const Bytes kXgOn = sysexOf({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});
const Bytes kGm2On = sysexOf({0x7E, 0x7F, 0x09, 0x03});

class Fonts : public ::testing::Test {
protected:
    std::string write(const char* name, const std::vector<TinyPreset>& presets) {
        return scratch_.write(name, tinySoundFont(presets));
    }
    ScratchDir scratch_;
};

TEST_F(Fonts, HeadersReadAreThePresetsFluidSynthLoads) {
    const std::string path = write("gm.sf2", kGmLike);
    const qvt::LoadedSynth synth({path});
    const qvt::PresetMap loaded = qvt::PresetMap::of(synth.get());
    EXPECT_EQ(qvt::PresetMap::read(path), loaded);
    EXPECT_TRUE(loaded.has(8, 4));
    EXPECT_TRUE(loaded.has(128, 25));
    EXPECT_FALSE(loaded.has(9, 4));
    EXPECT_FALSE(loaded.has(128, 26));
    EXPECT_EQ(loaded.missingGmTones(), 125);
    EXPECT_TRUE(loaded.hasStandardKit());

    // And the system's own SoundFonts, read and loaded.
    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    const qvt::SoundFontStack system = qvt::findSoundFonts({});
    qvt::PresetMap read;
    for (const std::string& font : system) read |= qvt::PresetMap::read(font);
    EXPECT_EQ(read, qvt::PresetMap::of(qvt::LoadedSynth(system).get()));
    EXPECT_EQ(read.missingGmTones(), 0);
}

TEST_F(Fonts, WhatIsNotASoundFontIsRefusedByName) {
    const Bytes good = tinySoundFont(kGmLike);
    Bytes badPhdr = good;
    // The preset headers' length, made one byte longer than its records: a string search finds
    // the chunk, which the test then breaks.
    const std::string text(good.begin(), good.end());
    const size_t phdr = text.find("phdr");
    ASSERT_NE(phdr, std::string::npos);
    badPhdr[phdr + 4] = uint8_t(badPhdr[phdr + 4] - 2);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"a WAV file", cat({{'R', 'I', 'F', 'F', 4, 0, 0, 0}, {'W', 'A', 'V', 'E'}})},
        {"cut short in its presets", Bytes(good.begin(), good.end() - 300)},
        {"preset headers of a broken length", badPhdr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_.write("bad.sf2", c.bytes);
        try {
            qvt::PresetMap::read(path);
            ADD_FAILURE() << "read";
        } catch (const qvt::Error& e) {
            EXPECT_EQ(e.code(), qvt::Error::Code::SoundFontLoadFailed);
            EXPECT_EQ(e.path(), path);
        }
    }
    const std::string missing = scratch_.file("none.sf2");
    EXPECT_THROW(qvt::PresetMap::read(missing), qvt::Error);
    EXPECT_THROW(qvt::generalMidiCoverage({write("gm.sf2", kGmLike), missing}), qvt::Error);
}

TEST(PresetFallback, FollowsTheModulesRule) {
    qvt::PresetMap presets;
    for (const TinyPreset& p : kGmLike) presets.add(p.bank, p.program);
    qvt::PresetMap noStandardKit;
    noStandardKit.add(0, 4);
    noStandardKit.add(128, 24);
    const struct {
        const char* name;
        const qvt::PresetMap& presets;
        bool drums;
        int bank, program;
        bool subCapital;
        int playedBank, playedProgram;
        PresetFallback fallback;
    } cases[] = {
        {"a variation there", presets, false, 8, 4, true, 8, 4, PresetFallback::None},
        {"GS: the sub-capital tone", presets, false, 9, 4, true, 8, 4, PresetFallback::SubCapital},
        {"GS: then the capital tone", presets, false, 17, 4, true, 0, 4, PresetFallback::Capital},
        {"GS: bank 1 to 7 have bank 0", presets, false, 3, 123, true, 0, 123,
         PresetFallback::Capital},
        {"XG and GM2: no sub-capital", presets, false, 9, 4, false, 0, 4, PresetFallback::Capital},
        {"no capital tone either", presets, false, 9, 5, true, 9, 5, PresetFallback::Missing},
        {"a kit there", presets, true, 0, 25, false, 128, 25, PresetFallback::None},
        {"kit & ~7", presets, true, 0, 26, false, 128, 24, PresetFallback::SubCapital},
        {"then the Standard kit", presets, true, 0, 56, false, 128, 0, PresetFallback::Capital},
        {"kits 1 to 7: Standard", presets, true, 0, 3, false, 128, 0, PresetFallback::Capital},
        {"no Standard kit", noStandardKit, true, 0, 56, false, 128, 56, PresetFallback::Missing},
        {"kit & ~7 without Standard", noStandardKit, true, 0, 30, false, 128, 24,
         PresetFallback::SubCapital},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qvt::PresetChoice got =
            c.drums ? qvt::resolveKit(c.presets, c.program)
                    : qvt::resolveTone(c.presets, c.bank, c.program, c.subCapital);
        EXPECT_EQ(got.bank, c.playedBank);
        EXPECT_EQ(got.program, c.playedProgram);
        EXPECT_EQ(got.fallback, c.fallback);
    }
}

// The module sends FluidSynth the preset its rule chose, in each mode, against the SoundFont
// loaded; FluidSynth alone would play 0:4 and the Standard kit.
TEST_F(Fonts, TheModuleSelectsWhatItsRuleChooses) {
    const qvt::LoadedSynth synth({write("gm.sf2", kGmLike)});
    qvt::SoundModule module(synth.get());
    const struct {
        const char* name;
        Bytes setUp;
        int ch, bank, program;
    } cases[] = {
        {"GS 9:4 plays 8:4", cat({kGsReset, controlChange(0, 0, 0, 9), programChange(0, 0, 4)}), 0,
         8, 4},
        {"no reset: as GS", cat({controlChange(0, 0, 0, 9), programChange(0, 0, 4)}), 0, 8, 4},
        {"GS 8:4 itself", cat({kGsReset, controlChange(0, 0, 0, 8), programChange(0, 0, 4)}), 0, 8,
         4},
        {"GS kit 26 plays kit 24", cat({kGsReset, programChange(0, 9, 26)}), 9, 128, 24},
        {"GS kit 56 plays Standard", cat({kGsReset, programChange(0, 9, 56)}), 9, 128, 0},
        {"XG LSB 9 plays LSB 0",
         cat({kXgOn, controlChange(0, 0, 0, 0), controlChange(0, 0, 32, 9),
              programChange(0, 0, 4)}),
         0, 0, 4},
        {"XG drum kit 26 plays 24",
         cat({kXgOn, controlChange(0, 0, 0, 127), programChange(0, 0, 26)}), 0, 128, 24},
        {"GM2 melody LSB 9 plays 0",
         cat({kGm2On, controlChange(0, 0, 0, 121), controlChange(0, 0, 32, 9),
              programChange(0, 0, 4)}),
         0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module.reset();
        play(module, smf(0, 96, {cat({c.setUp, endOfTrack()})}));
        const int ch = c.ch;
        const Selected s = selected(synth.get(), ch);
        EXPECT_EQ(s.bank, c.bank);
        EXPECT_EQ(s.program, c.program);
        EXPECT_EQ(module.playing(ch).bank, c.bank);
        EXPECT_EQ(module.playing(ch).program, c.program);
    }
}

// Later SoundFonts are searched first; what they lack comes from those under them.
TEST_F(Fonts, StackedTheLaterWinsAndTheGeneralMidiFontFillsIn) {
    const std::string gm = write("gm.sf2", kGmLike);
    const std::string addOn = write("add-on.sf2", {{0, 4}, {1, 123}, {128, 56}});
    const qvt::LoadedSynth synth({gm, addOn});
    ASSERT_EQ(fluid_synth_sfcount(synth.get()), 2);
    const int gmId = fluid_sfont_get_id(fluid_synth_get_sfont(synth.get(), 1));
    const int addOnId = fluid_sfont_get_id(fluid_synth_get_sfont(synth.get(), 0));
    qvt::SoundModule module(synth.get());
    play(module, smf(0, 96,
                     {cat({kGsReset, programChange(0, 0, 4),                     // both
                           controlChange(0, 1, 0, 1), programChange(0, 1, 123),  // add-on
                           programChange(0, 2, 0),                               // GM's
                           controlChange(0, 3, 0, 9), programChange(0, 3, 4),    // GM's 8:4
                           programChange(0, 9, 56), endOfTrack()})}));
    const struct {
        int ch, font, bank, program;
    } expected[] = {{0, addOnId, 0, 4},
                    {1, addOnId, 1, 123},
                    {2, gmId, 0, 0},
                    {3, gmId, 8, 4},
                    {9, addOnId, 128, 56}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.ch);
        const Selected s = selected(synth.get(), e.ch);
        EXPECT_EQ(s.font, e.font);
        EXPECT_EQ(s.bank, e.bank);
        EXPECT_EQ(s.program, e.program);
    }
    EXPECT_TRUE(qvt::generalMidiCoverage({gm, addOn}).standardKit);
    EXPECT_EQ(qvt::generalMidiCoverage({addOn}).missingTones, 127);
    EXPECT_FALSE(qvt::generalMidiCoverage({addOn}).standardKit);
}

}  // namespace
