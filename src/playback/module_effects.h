#pragma once

#include <fluidsynth.h>

#include "qvt/playback/effect_approximation.h"

namespace qvt {

// The module's reverb and chorus as its messages set them up (GS reverb and chorus macros and
// parameters, XG reverb and chorus types and returns), played on FluidSynth's one reverb and one
// chorus. FluidSynth has a single kind of each: a type it has no unit for takes the nearest it
// has (a delay an undamped reverb of the delay's length, a flanger a one-voice chorus).
//
// The wet level is set so that the module's default, a send of 40 to its default reverb, sounds
// about as wet as a module does (held against TiMidity++ with the same SoundFont: the same
// wet-to-dry energy within 1 dB on piano, strings and flute), with the reverb send made full
// scale by SoundModule.
//
// Plain data, no allocation: SoundModule keeps one and applies it on the audio thread.
class ModuleEffects {
public:
    // Told of every set-up of a type FluidSynth has no unit for. For qvt check; the audio
    // thread's module has none.
    class Watcher {
    public:
        virtual ~Watcher() = default;
        virtual void approximated(const EffectApproximation& approximation) = 0;
    };
    void setWatcher(Watcher* watcher) { watcher_ = watcher; }

    // The module's own set-up after a reset: GS's (Hall 2 and Chorus 3), or XG's (Hall 1 and
    // Chorus 1). Both sound alike here.
    void reset(bool xg);

    // One parameter, by its address's last byte and its data.
    void gsReverb(int parameter, int value);
    void gsChorus(int parameter, int value);
    // The types take `variation` too (the second byte of a two-byte type).
    void xgReverb(int parameter, int value, int variation);
    void xgChorus(int parameter, int value, int variation);
    // XG's variation or insertion effect set to `type` (its MSB), 0 for none: never played.
    void xgUnplayed(EffectApproximation::Effect effect, int type);

    // Sets FluidSynth's reverb and chorus to this, only where they differ from what was applied
    // last (or everywhere when `force`).
    void apply(fluid_synth_t* synth, bool force = false);

    // What FluidSynth is set to.
    struct Reverb {
        bool on = true;
        double roomSize = 0;
        double damping = 0;
        double width = 0;
        double level = 0;
        bool operator==(const Reverb& o) const {
            return on == o.on && roomSize == o.roomSize && damping == o.damping &&
                   width == o.width && level == o.level;
        }
    };
    struct Chorus {
        bool on = true;
        int voices = 3;
        double level = 0;
        double speedHz = 0;
        double depthMs = 0;
        int waveform = FLUID_CHORUS_MOD_SINE;
        bool operator==(const Chorus& o) const {
            return on == o.on && voices == o.voices && level == o.level && speedHz == o.speedHz &&
                   depthMs == o.depthMs && waveform == o.waveform;
        }
    };
    Reverb reverb() const;
    Chorus chorus() const;

private:
    enum class ReverbUnit { Off, Room, Hall, Plate, Delay };
    enum class ChorusUnit { Off, Chorus, Flanger, Delay };

    void gsReverbCharacter(int character);
    void gsChorusMacro(int macro);
    void approximate(EffectApproximation::Effect effect, const char* name, int type = 0) const {
        if (watcher_) watcher_->approximated({effect, name, type});
    }

    // Reverb: the decay of a reverb unit, the length of a delay's echoes.
    ReverbUnit reverbUnit_ = ReverbUnit::Hall;
    double reverbSeconds_ = 2.0;
    double reverbBaseSeconds_ = 2.0;  // of the type, at GS time 64
    double reverbDamping_ = 0.4;
    double reverbWidth_ = 1.0;
    int reverbLevel_ = 64;  // GS level or XG return: 64 is the default
    int gsReverbTime_ = 64;
    int gsReverbFeedback_ = 0;
    int gsPreLowPass_ = 0;

    ChorusUnit chorusUnit_ = ChorusUnit::Chorus;
    int chorusLevel_ = 64;
    double chorusSpeedHz_ = 0.4;
    double chorusDepthMs_ = 7.6;
    int chorusFeedback_ = 0;

    Reverb appliedReverb_;
    Chorus appliedChorus_;
    Watcher* watcher_ = nullptr;
};

}  // namespace qvt
