#include "fluid_target.h"

#include "qvt/core/midi_constants.h"

namespace qvt {

FluidSynthTarget::FluidSynthTarget(fluid_synth_t* synth)
    : synth_(synth), channels_(fluid_synth_count_midi_channels(synth)), module_(synth) {}

void FluidSynthTarget::send(const MidiEvent& event, ByteView payload) {
    module_.send(event, payload);
}

void FluidSynthTarget::releaseAll() {
    module_.flush();
    for (int channel = 0; channel < channels_; ++channel) {
        // Pedals first, or the notes they hold would ring on.
        fluid_synth_cc(synth_, channel, midi::cc::kSustain, 0);
        fluid_synth_cc(synth_, channel, midi::cc::kSostenuto, 0);
        fluid_synth_all_notes_off(synth_, channel);
    }
}

void FluidSynthTarget::silenceAll() {
    module_.flush();
    fluid_synth_all_sounds_off(synth_, -1);
}

void FluidSynthTarget::reset() {
    module_.reset();
}

void FluidSynthTarget::render(float* left, float* right, int frames) {
    module_.flush();
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
}

bool FluidSynthTarget::sounding() const {
    return module_.sounding();
}

void FluidSynthTarget::soundFontsLoaded() {
    module_.setPresets(PresetMap::of(synth_));
}

int FluidSynthTarget::quantum() const {
    return fluid_synth_get_internal_bufsize(synth_);
}

}  // namespace qvt
