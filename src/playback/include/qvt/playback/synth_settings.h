#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>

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

// A synth with settings of its own and a SoundFont loaded, for rendering on the spot (qvt render,
// tests, benchmarks). Throws as SynthSettings::makeSynth() and loadSoundFont().
class LoadedSynth {
public:
    explicit LoadedSynth(const std::string& soundFontPath);

    fluid_synth_t* get() const { return synth_.get(); }
    int sampleRate() const { return settings_.sampleRate(); }

private:
    SynthSettings settings_;  // outlives the synth
    FluidSynthPtr synth_;
};

// The SoundFont the user has set for every synth (QVT_SOUNDFONT); empty when none is.
std::string soundFontSetting();

// The SoundFont to use: `requested` alone when given, otherwise FluidSynth's default SoundFont
// and the usual Debian locations. Throws qvt::Error (SoundFontNotFound) with every path looked at.
std::string findSoundFont(const std::string& requested);

// Throws qvt::Error (SoundFontLoadFailed) when FluidSynth cannot load it.
void loadSoundFont(fluid_synth_t* synth, const std::string& path);

}  // namespace qvt
