#pragma once

#include <fluidsynth.h>

#include "song_scheduler.h"
#include "sound_module.h"

namespace qvt {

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
    // After SoundFonts were loaded into the synth, before the target plays on another thread:
    // the module chooses among their presets from then on.
    void soundFontsLoaded();

protected:
    fluid_synth_t* synth_;

private:
    int channels_;
    SoundModule module_;
};

}  // namespace qvt
