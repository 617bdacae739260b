#include "qvt/playback/tone_check.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "preset_map.h"
#include "qvt/core/midi_constants.h"
#include "qvt/playback/synth_settings.h"
#include "sound_module.h"

namespace qvt {

struct ToneCheck::Impl : SoundModule::Watcher {
    explicit Impl(const std::vector<std::string>& soundFonts)
        : synth(settings.makeSynth()), module(synth.get()) {
        PresetMap presets;
        for (const std::string& path : soundFonts) presets |= PresetMap::read(path);
        module.setPresets(presets);
        module.setWatcher(this);
    }

    void fellBack(int bank, int program, const PresetChoice& played) override {
        fallbacks.emplace(bank, program, played.fallback, played.program);
    }
    void approximated(const EffectApproximation& a) override {
        const auto same = [&](const EffectApproximation& b) {
            return a.effect == b.effect && a.type == b.type &&
                   (a.name && b.name ? std::strcmp(a.name, b.name) == 0 : a.name == b.name);
        };
        if (std::none_of(effects.begin(), effects.end(), same)) effects.push_back(a);
    }

    SynthSettings settings;
    FluidSynthPtr synth;  // without SoundFonts: nothing is selected or sounds
    SoundModule module;
    std::set<std::tuple<int, int, PresetFallback, int>> fallbacks;
    std::vector<EffectApproximation> effects;
};

ToneCheck::ToneCheck(const std::vector<std::string>& soundFonts)
    : impl_(std::make_unique<Impl>(soundFonts)) {}

ToneCheck::~ToneCheck() = default;

ToneShortfall ToneCheck::check(const MidiSong& song) {
    impl_->fallbacks.clear();
    impl_->effects.clear();
    impl_->module.reset();
    for (const MidiEvent& e : song.events) {
        if (e.kind == MidiEvent::Kind::Meta) continue;
        // What chooses presets and what plays them; the rest changes neither.
        if (e.kind == MidiEvent::Kind::Channel) {
            const int type = midi::messageType(e.status);
            if (type == midi::kNoteOff || type == midi::kKeyPressure ||
                type == midi::kChannelPressure || type == midi::kPitchBend ||
                (type == midi::kNoteOn && e.data2 == 0))
                continue;
        }
        impl_->module.send(e, song.payload(e));
    }
    impl_->module.flush();
    ToneShortfall shortfall;
    shortfall.effects = impl_->effects;
    for (const auto& [bank, program, fallback, playedProgram] : impl_->fallbacks) {
        if (bank == PresetMap::kDrumBank) {
            shortfall.kits.emplace_back(program,
                                        fallback == PresetFallback::Missing ? -1 : playedProgram);
            continue;
        }
        switch (fallback) {
            case PresetFallback::SubCapital:
                ++shortfall.subCapital;
                break;
            case PresetFallback::Capital:
                ++shortfall.capital;
                break;
            case PresetFallback::Missing:
                ++shortfall.missing;
                break;
            case PresetFallback::None:
                break;
        }
    }
    return shortfall;
}

}  // namespace qvt
