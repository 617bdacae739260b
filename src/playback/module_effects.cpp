#include "module_effects.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qvt {

namespace {

// The reverb's wet level at the module's default (GS level 64, XG return 64), with sends full
// scale: a send of 40 then gives 14 dB less reverb than dry sound on a piano, as on TiMidity++.
constexpr double kWetLevel = 0.35;
// FluidSynth's own chorus level, at the module's default chorus level.
constexpr double kChorusLevel = 2.0;

// The room size that makes the reverb decay in about `seconds`: the shortest FluidSynth has is
// 0.9 s, the longest 12 s.
double roomSizeFor(double seconds) {
    // How long FluidSynth 2.3's reverb takes to fall by 60 dB after a short sound at these room
    // sizes (measured, damping 0).
    constexpr double kRooms[] = {0.0, 0.2, 0.4, 0.6, 0.7, 0.8, 0.9, 1.0};
    constexpr double kSeconds[] = {0.9, 1.02, 1.38, 2.16, 2.88, 4.02, 5.82, 11.88};
    if (seconds <= kSeconds[0]) return 0.0;
    for (size_t i = 1; i < std::size(kRooms); ++i) {
        if (seconds <= kSeconds[i]) {
            const double t = (seconds - kSeconds[i - 1]) / (kSeconds[i] - kSeconds[i - 1]);
            return kRooms[i - 1] + t * (kRooms[i] - kRooms[i - 1]);
        }
    }
    return 1.0;
}

// GS reverb characters: Room 1 to 3, Hall 1 and 2, Plate, Delay, Panning Delay.
struct Character {
    double seconds;  // at time 64
    double damping;
    double width;
    bool delay;
};
constexpr Character kGsCharacters[8] = {
    {0.8, 0.5, 1.0, false}, {0.6, 0.6, 1.0, false}, {1.0, 0.5, 1.0, false}, {1.8, 0.4, 1.0, false},
    {2.0, 0.4, 1.0, false}, {1.6, 0.2, 1.0, false}, {0, 0.0, 0.5, true},    {0, 0.0, 1.0, true},
};
// The delay feedback each GS reverb macro sets (only the two delays use it).
constexpr int kGsMacroFeedback[8] = {0, 0, 0, 0, 0, 0, 40, 32};

// GS chorus macros: Chorus 1 to 4, Feedback Chorus, Flanger, Short Delay, Short Delay (FB), as
// feedback, rate and depth.
struct ChorusMacro {
    int feedback;
    int rate;
    int depth;
};
constexpr ChorusMacro kGsChorusMacros[8] = {
    {0, 3, 5},   {5, 9, 19},  {8, 3, 19},  {16, 9, 16},
    {64, 2, 24}, {112, 1, 5}, {0, 0, 127}, {80, 0, 127},
};

double gsChorusRate(int rate) {
    return 0.05 + rate * 0.0775;
}
double gsChorusDepth(int depth) {
    return depth * 0.4;
}

// XG reverb time 0 to 69: 0.3 to 30 s.
double xgReverbSeconds(int value) {
    const int v = std::clamp(value, 0, 69);
    if (v <= 47) return 0.3 + 0.1 * v;
    if (v <= 57) return 5.0 + 0.5 * (v - 47);
    if (v <= 67) return 10.0 + (v - 57);
    return v == 68 ? 25.0 : 30.0;
}

}  // namespace

void ModuleEffects::reset(bool xg) {
    const Reverb reverb = appliedReverb_;
    const Chorus chorus = appliedChorus_;
    Watcher* const watcher = watcher_;
    *this = ModuleEffects{};
    appliedReverb_ = reverb;
    appliedChorus_ = chorus;
    watcher_ = watcher;
    gsReverbCharacter(4);  // Hall 2; XG's Hall 1 decays as long
    if (xg) {
        chorusSpeedHz_ = 6 * 0.084;  // Chorus 1
        chorusDepthMs_ = 54 * 0.15;
    } else {
        gsChorusMacro(2);  // Chorus 3
    }
}

void ModuleEffects::gsReverbCharacter(int character) {
    const int index = std::clamp(character, 0, 7);
    const Character& c = kGsCharacters[index];
    if (c.delay)
        approximate(EffectApproximation::Effect::Reverb, index == 6 ? "Delay" : "Panning Delay");
    reverbUnit_ = c.delay ? ReverbUnit::Delay : ReverbUnit::Hall;
    reverbBaseSeconds_ = c.seconds;
    reverbDamping_ = c.damping;
    reverbWidth_ = c.width;
    reverbSeconds_ = c.seconds * std::pow(2.0, (gsReverbTime_ - 64) / 32.0);
    if (c.delay) reverbSeconds_ = 0.3 + 3.0 * gsReverbFeedback_ / 127.0;
}

void ModuleEffects::gsReverb(int parameter, int value) {
    switch (parameter) {
        case 0x30:  // macro: a character with its own settings
            gsReverbTime_ = 64;
            reverbLevel_ = 64;
            gsPreLowPass_ = 0;
            gsReverbFeedback_ = kGsMacroFeedback[std::clamp(value, 0, 7)];
            gsReverbCharacter(value);
            break;
        case 0x31:
            gsReverbCharacter(value);
            break;
        case 0x32:  // pre-LPF 0 to 7: the higher, the duller
            gsPreLowPass_ = std::clamp(value, 0, 7);
            break;
        case 0x33:
            reverbLevel_ = value;
            break;
        case 0x34:
            gsReverbTime_ = value;
            if (reverbUnit_ != ReverbUnit::Delay)
                reverbSeconds_ = reverbBaseSeconds_ * std::pow(2.0, (value - 64) / 32.0);
            break;
        case 0x35:
            gsReverbFeedback_ = value;
            if (reverbUnit_ == ReverbUnit::Delay) reverbSeconds_ = 0.3 + 3.0 * value / 127.0;
            break;
        default:  // FluidSynth's reverb has no pre-delay, nor a send to the chorus
            break;
    }
}

void ModuleEffects::gsChorusMacro(int macro) {
    const int m = std::clamp(macro, 0, 7);
    const ChorusMacro& c = kGsChorusMacros[m];
    constexpr const char* kApproximated[] = {"Feedback Chorus", "Flanger", "Short Delay",
                                             "Short Delay (FB)"};
    if (m >= 4) approximate(EffectApproximation::Effect::Chorus, kApproximated[m - 4]);
    chorusUnit_ = m == 5 ? ChorusUnit::Flanger : m >= 6 ? ChorusUnit::Delay : ChorusUnit::Chorus;
    chorusLevel_ = 64;
    chorusFeedback_ = c.feedback;
    chorusSpeedHz_ = gsChorusRate(c.rate);
    chorusDepthMs_ = gsChorusDepth(c.depth);
}

void ModuleEffects::gsChorus(int parameter, int value) {
    switch (parameter) {
        case 0x38:
            gsChorusMacro(value);
            break;
        case 0x3A:
            chorusLevel_ = value;
            break;
        case 0x3B:
            chorusFeedback_ = value;
            break;
        case 0x3D:
            chorusSpeedHz_ = gsChorusRate(value);
            break;
        case 0x3E:
            chorusDepthMs_ = gsChorusDepth(value);
            break;
        default:  // pre-LPF and delay: FluidSynth's chorus has neither
            break;
    }
}

void ModuleEffects::xgReverb(int parameter, int value, int variation) {
    switch (parameter) {
        case 0x00: {
            // Hall, Room, Stage, Plate; White Room, Tunnel, Canyon, Basement.
            double seconds = 2.0;
            double damping = 0.4;
            ReverbUnit unit = ReverbUnit::Hall;
            switch (value) {
                case 0x00:
                    unit = ReverbUnit::Off;
                    break;
                case 0x02:
                    seconds = variation == 1 ? 0.7 : variation == 2 ? 1.3 : 1.0;
                    damping = 0.5;
                    break;
                case 0x03:
                    seconds = variation == 1 ? 1.4 : 1.6;
                    break;
                case 0x04:
                    seconds = 1.6;
                    damping = 0.2;
                    break;
                case 0x10:
                    seconds = 0.8;
                    damping = 0.5;
                    break;
                case 0x11:
                    seconds = 3.0;
                    damping = 0.3;
                    break;
                case 0x12:
                    seconds = 4.0;
                    damping = 0.3;
                    break;
                case 0x13:
                    seconds = 1.0;
                    damping = 0.6;
                    break;
                default:  // Hall 1 and 2, and the types with no reverb of their own
                    seconds = variation == 1 ? 2.4 : 2.0;
                    if (value != 0x01)
                        approximate(EffectApproximation::Effect::Reverb, nullptr, value);
                    break;
            }
            reverbUnit_ = unit;
            reverbSeconds_ = reverbBaseSeconds_ = seconds;
            reverbDamping_ = damping;
            reverbWidth_ = 1.0;
            break;
        }
        case 0x02:
            reverbSeconds_ = xgReverbSeconds(value);
            break;
        case 0x0C:
            reverbLevel_ = value;
            break;
        default:
            break;
    }
}

void ModuleEffects::xgChorus(int parameter, int value, int /*variation*/) {
    switch (parameter) {
        case 0x20:
            // Chorus, Celeste, Flanger, Symphonic; anything else in this block is nearest to a
            // chorus.
            chorusUnit_ = value == 0x00   ? ChorusUnit::Off
                          : value == 0x43 ? ChorusUnit::Flanger
                                          : ChorusUnit::Chorus;
            if (value == 0x43)
                approximate(EffectApproximation::Effect::Chorus, "Flanger");
            else if (value != 0x00 && (value < 0x41 || value > 0x44))
                approximate(EffectApproximation::Effect::Chorus, nullptr, value);
            chorusFeedback_ = value == 0x42 ? 32 : value == 0x44 ? 64 : 0;
            chorusSpeedHz_ = (value == 0x43 ? 14 : 6) * 0.084;
            chorusDepthMs_ = 54 * 0.15;
            break;
        case 0x22:
            chorusSpeedHz_ = value * 0.084;
            break;
        case 0x23:
            chorusDepthMs_ = value * 0.15;
            break;
        case 0x24:  // 64 is none
            chorusFeedback_ = std::abs(value - 64) * 2;
            break;
        case 0x2C:
            chorusLevel_ = value;
            break;
        default:
            break;
    }
}

void ModuleEffects::xgUnplayed(EffectApproximation::Effect effect, int type) {
    if (type != 0) approximate(effect, nullptr, type);
}

ModuleEffects::Reverb ModuleEffects::reverb() const {
    Reverb r;
    r.on = reverbUnit_ != ReverbUnit::Off;
    r.roomSize = roomSizeFor(reverbSeconds_);
    r.damping = std::clamp(reverbDamping_ + 0.05 * gsPreLowPass_, 0.0, 1.0);
    r.width = reverbWidth_;
    r.level = std::clamp(kWetLevel * reverbLevel_ / 64.0, 0.0, 1.0);
    return r;
}

ModuleEffects::Chorus ModuleEffects::chorus() const {
    Chorus c;
    c.on = chorusUnit_ != ChorusUnit::Off;
    c.level = std::clamp(kChorusLevel * chorusLevel_ / 64.0, 0.0, 10.0);
    c.speedHz = std::clamp(chorusSpeedHz_, 0.1, 5.0);
    c.depthMs = std::clamp(chorusDepthMs_, 0.0, 256.0);
    // Feedback thickens a chorus: more voices.
    c.voices = 3 + std::clamp(chorusFeedback_, 0, 127) / 32;
    if (chorusUnit_ == ChorusUnit::Flanger) {
        c.voices = 1;
        c.waveform = FLUID_CHORUS_MOD_TRIANGLE;
    } else if (chorusUnit_ == ChorusUnit::Delay) {
        c.voices = 1;
        c.speedHz = 0.1;
        c.depthMs = 0;
    }
    return c;
}

void ModuleEffects::apply(fluid_synth_t* synth, bool force) {
    const Reverb r = reverb();
    if (force || !(r == appliedReverb_)) {
        fluid_synth_reverb_on(synth, -1, r.on);
        fluid_synth_set_reverb_group_roomsize(synth, -1, r.roomSize);
        fluid_synth_set_reverb_group_damp(synth, -1, r.damping);
        fluid_synth_set_reverb_group_width(synth, -1, r.width);
        fluid_synth_set_reverb_group_level(synth, -1, r.level);
        appliedReverb_ = r;
    }
    const Chorus c = chorus();
    if (force || !(c == appliedChorus_)) {
        fluid_synth_chorus_on(synth, -1, c.on);
        fluid_synth_set_chorus_group_nr(synth, -1, c.voices);
        fluid_synth_set_chorus_group_level(synth, -1, c.level);
        fluid_synth_set_chorus_group_speed(synth, -1, c.speedHz);
        fluid_synth_set_chorus_group_depth(synth, -1, c.depthMs);
        fluid_synth_set_chorus_group_type(synth, -1, c.waveform);
        appliedChorus_ = c;
    }
}

}  // namespace qvt
