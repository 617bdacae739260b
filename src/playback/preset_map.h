#pragma once

#include <fluidsynth.h>

#include <bitset>
#include <cstdint>
#include <string>

namespace qvt {

// Which banks and programs the loaded SoundFonts hold: melodic banks 0 to 127 and the drum kits
// of bank 128. Made when the SoundFonts load, on the thread that loads them, and only read
// afterwards: the audio thread chooses presets from it without asking FluidSynth.
class PresetMap {
public:
    static constexpr int kDrumBank = 128;
    static constexpr int kPrograms = 128;

    // Banks above 128 are not reachable by a bank select of ours and are left out.
    void add(int bank, int program);
    bool has(int bank, int program) const;
    bool empty() const { return bits_.none(); }
    // How many of General MIDI's 128 tones (bank 0) are missing.
    int missingGmTones() const;
    bool hasStandardKit() const { return has(kDrumBank, 0); }

    // The presets of every SoundFont `synth` holds now.
    static PresetMap of(fluid_synth_t* synth);
    // The presets a SoundFont file announces in its preset headers, without loading its
    // samples. Throws qvt::Error (SoundFontLoadFailed) for a file that is not a SoundFont.
    static PresetMap read(const std::string& path);

    PresetMap& operator|=(const PresetMap& other) {
        bits_ |= other.bits_;
        return *this;
    }
    bool operator==(const PresetMap& other) const { return bits_ == other.bits_; }

private:
    std::bitset<size_t(kDrumBank + 1) * kPrograms> bits_;
};

// What played instead of the preset a part asked for.
enum class PresetFallback : uint8_t {
    None,        // the preset itself
    SubCapital,  // a variation's sub-capital tone (its bank with the three low bits cleared), or
                 // a kit's (its number so cleared)
    Capital,     // the capital tone (bank 0), or the Standard kit
    Missing,     // neither: asked for as it is, FluidSynth's own fallback decides
};

struct PresetChoice {
    int bank = 0;
    int program = 0;
    PresetFallback fallback = PresetFallback::None;
};

// The module's rule for a melodic tone: the variation, then (when `subCapital`: GS banks) the
// sub-capital tone, then the capital tone.
PresetChoice resolveTone(const PresetMap& presets, int bank, int program, bool subCapital);
// The module's rule for a drum kit: the kit, then kit & ~7, then the Standard kit (0).
PresetChoice resolveKit(const PresetMap& presets, int kit);

}  // namespace qvt
