#pragma once

#include <fluidsynth.h>

#include <string>
#include <vector>

#include "song_scheduler.h"
#include "sound_module.h"

namespace qvt {

// Our settings for every synthesizer we make: 32 channels, samples loaded whole and kept in
// ordinary memory, one rendering thread.
void configureSynthSettings(fluid_settings_t* settings);

// The SoundFont to use: `requested` alone when given, otherwise FluidSynth's default SoundFont
// and the usual Debian locations. Throws qvt::Error (SoundFontNotFound) with every path looked at.
std::string findSoundFont(const std::string& requested);

// Throws qvt::Error (SoundFontLoadFailed) when FluidSynth cannot load it.
void loadSoundFont(fluid_synth_t* synth, const std::string& path);

// FluidSynth as a scheduler target, played as the module the song was written for. Does not own
// the synth.
class FluidSynthTarget : public SynthTarget {
public:
    explicit FluidSynthTarget(fluid_synth_t* synth);

    void send(const MidiEvent& event, ByteView payload) override;
    void releaseAll() override;
    void silenceAll() override;
    void reset() override;
    void render(float* left, float* right, int frames) override;
    bool sounding() const override;

    // FluidSynth's own block size: events take effect on its boundaries.
    int quantum() const;

protected:
    fluid_synth_t* synth_;

private:
    int channels_;
    SoundModule module_;
};

}  // namespace qvt
