#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvt/core/midi_file.h"
#include "qvt/playback/effect_approximation.h"

namespace qvt {

// What a song's notes play instead when the SoundFonts lack the tone or kit their part asks for,
// as the player chooses it (the module's fallback), each tone or kit counted once.
struct ToneShortfall {
    std::vector<std::pair<int, int>> kits;  // the kit asked for and the kit played, -1 for none
    int subCapital = 0;                     // variations played as their sub-capital tones
    int capital = 0;                        // variations played as their capital tones
    int missing = 0;                        // tones missing, bank 0 too
    // The effects played otherwise than asked for, each once, in the order first set up; these
    // owe nothing to the SoundFonts.
    std::vector<EffectApproximation> effects;
    bool empty() const {
        return kits.empty() && subCapital == 0 && capital == 0 && missing == 0 && effects.empty();
    }
};

// Plays songs through the player's module against the presets of a stack of SoundFonts, read
// from their headers (their samples are not loaded), and without sound. With no SoundFonts,
// every tone is missing; the effects are told all the same. Throws qvt::Error
// (SoundFontLoadFailed, SynthCreateFailed).
class ToneCheck {
public:
    explicit ToneCheck(const std::vector<std::string>& soundFonts);
    ~ToneCheck();
    ToneCheck(const ToneCheck&) = delete;
    ToneCheck& operator=(const ToneCheck&) = delete;

    ToneShortfall check(const MidiSong& song);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvt
