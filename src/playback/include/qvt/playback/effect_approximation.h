#pragma once

#include <cstdint>

namespace qvt {

// An effect a song sets up as a type FluidSynth has no unit for: it plays as FluidSynth's reverb
// or chorus, the nearest there is, or not at all.
struct EffectApproximation {
    enum class Effect : uint8_t {
        Reverb,     // played as FluidSynth's reverb
        Chorus,     // played as FluidSynth's chorus
        Variation,  // XG's variation effect: not played
        Insertion,  // XG's insertion effect: not played
    };
    Effect effect = Effect::Reverb;
    // The module's name of the type the song asks for ("Delay"), or null for an XG type known
    // only by its number, `type`.
    const char* name = nullptr;
    int type = 0;
};

}  // namespace qvt
