#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>
#include <vector>

namespace qvt {

struct FluidSynthDeleter {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
using FluidSynthPtr = std::unique_ptr<fluid_synth_t, FluidSynthDeleter>;

// FluidSynth's settings as every synthesizer of ours has them: 32 channels, samples loaded whole
// and kept in ordinary memory, one rendering thread. Every synth we make, in the player, in qvt
// render, in the tests and the benchmarks, is made from these. The synths made from them must go
// before they do.
class SynthSettings {
public:
    SynthSettings();
    ~SynthSettings();
    SynthSettings(const SynthSettings&) = delete;
    SynthSettings& operator=(const SynthSettings&) = delete;

    // For what reads them besides a synth: FluidSynth's audio drivers and file writer.
    fluid_settings_t* get() const { return settings_; }
    // The rate every synth made from them renders at, in frames per second.
    int sampleRate() const { return sampleRate_; }
    // A synth with these settings and no SoundFont. Throws qvt::Error (SynthCreateFailed).
    FluidSynthPtr makeSynth() const;

private:
    fluid_settings_t* settings_;
    int sampleRate_ = 44100;
};

// SoundFonts stacked, the first at the bottom: FluidSynth searches the one loaded last first, so
// a later SoundFont's presets win over an earlier one's and the earlier ones fill in the rest.
using SoundFontStack = std::vector<std::string>;

// A synth with settings of its own and SoundFonts loaded, for rendering on the spot (qvt render,
// tests, benchmarks). Throws as SynthSettings::makeSynth() and loadSoundFonts().
class LoadedSynth {
public:
    explicit LoadedSynth(const SoundFontStack& soundFonts);

    fluid_synth_t* get() const { return synth_.get(); }
    int sampleRate() const { return settings_.sampleRate(); }

private:
    SynthSettings settings_;  // outlives the synth
    FluidSynthPtr synth_;
};

// The SoundFonts the user has set for every synth (QVT_SOUNDFONT, a list separated by colons,
// the bottom first); empty when none is.
SoundFontStack soundFontSetting();

// The SoundFonts to use: `requested` when given, each of which must be there; otherwise the
// system's General MIDI SoundFont (Debian's SF2 default first: the SF3 default may be a large
// SoundFont whose banks are not laid out as GS's) with Debian's GS add-on (FluidR3_GS: the GS
// variations and SFX kit, and no bank 0) over it when installed. Throws qvt::Error
// (SoundFontNotFound) with the paths looked at.
SoundFontStack findSoundFonts(const SoundFontStack& requested);

// Loads them, the first first. Throws qvt::Error (SoundFontLoadFailed) when FluidSynth cannot
// load one.
void loadSoundFonts(fluid_synth_t* synth, const SoundFontStack& soundFonts);

// How much of General MIDI a stack holds, from its files' preset headers (their samples are not
// read). Throws qvt::Error (SoundFontLoadFailed) for a file that is not a SoundFont.
struct GeneralMidiCoverage {
    int missingTones = 0;  // of bank 0's 128
    bool standardKit = true;
    bool complete() const { return missingTones == 0 && standardKit; }
};
GeneralMidiCoverage generalMidiCoverage(const SoundFontStack& soundFonts);

}  // namespace qvt
