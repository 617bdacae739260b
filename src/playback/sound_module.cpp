#include "sound_module.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

#include "module_messages.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

constexpr int kDrumBank = PresetMap::kDrumBank;
constexpr int kRhythmChannel = 9;

constexpr int kRpnBendRange = 0;
constexpr int kRpnFineTune = 1;
constexpr int kRpnModulationDepth = 5;
constexpr int kNrpnToneEditMsb = 1;  // NRPN MSB of the GS and XG part's tone edits
constexpr int kModulation = 1;
constexpr int kSoundControllerFirst = 71;
constexpr int kSoundControllerLast = 78;
constexpr int kOmniOff = 124;
constexpr int kMonoOn = 126;
constexpr int kPolyOn = 127;
constexpr float kDefaultModulationDepth = 50;  // cents, FluidSynth's and GM2's

// A module glides at a rate per semitone, briefly even at portamento time 0; FluidSynth glides
// over a time in milliseconds (controllers 5 and 37 as one 14-bit number), whatever the
// interval. The curve: an octave takes 40 ms at 0 and twice as long every 24 steps, 127 ms at
// 40, 254 ms at 64, 1.6 s at 127.
constexpr double kGlideOctaveMs = 40;
constexpr double kGlideDoublingSteps = 24;
constexpr int kMaxGlideMs = (1 << 14) - 1;

// The NRPN MSBs of a rhythm part's key edits (14 to 1E), its LSB the key; the decay rate
// moves both decays, as on the module.
constexpr int kNrpnDrumFirst = 0x14;
constexpr int8_t kNrpnDrumEdits[][2] = {
    {int8_t(DrumEdit::Cutoff), -1}, {int8_t(DrumEdit::Resonance), -1},
    {int8_t(DrumEdit::Attack), -1}, {int8_t(DrumEdit::Decay1), int8_t(DrumEdit::Decay2)},
    {int8_t(DrumEdit::Pitch), -1},  {int8_t(DrumEdit::FinePitch), -1},
    {int8_t(DrumEdit::Level), -1},  {-1, -1},
    {int8_t(DrumEdit::Pan), -1},    {int8_t(DrumEdit::Reverb), -1},
    {int8_t(DrumEdit::Chorus), -1},
};
// What FluidSynth's send modulators give at controller 91 or 93 = 127, in its 0.1 % units: the
// reverb's made full scale, the chorus its own default.
constexpr float kReverbModAmount = 1000;
constexpr float kChorusModAmount = 200;

// The generators the tone edits move, each an offset the synth adds to every voice of the
// channel, playing ones too. The envelope's times move the filter's envelope with the volume's,
// as a module's do.
constexpr fluid_gen_type kToneGens[] = {GEN_VIBLFOFREQ,  GEN_VIBLFOTOPITCH, GEN_VIBLFODELAY,
                                        GEN_FILTERFC,    GEN_FILTERQ,       GEN_VOLENVATTACK,
                                        GEN_VOLENVDECAY, GEN_VOLENVRELEASE, GEN_MODENVATTACK,
                                        GEN_MODENVDECAY, GEN_MODENVRELEASE};

// The curves, per step of an edit's -64 to +63 (cents, centibels and timecents): vibrato rate
// 1/32 octave (x0.25 to x3.9); vibrato depth 2 cents, added only, as the tones have no depth to
// take from; vibrato delay 200 timecents, so that the SoundFont's 1 ms grows to 1.4 s; cutoff
// 1/128 of the filter's 10 octaves; resonance 0.375 dB, up to 24 dB of the filter's 96;
// envelope times 100 timecents, twice as long per 12 steps, the attack 200: the tones' attacks
// are a few milliseconds, which a module's slow attack of +63 makes 1.4 s.
constexpr float kVibratoRateStep = 1200.0f / 32;
constexpr float kVibratoDepthStep = 2;
constexpr float kVibratoDelayStep = 200;
constexpr float kCutoffStep = 12000.0f / 128;
constexpr float kResonanceStep = 3.75f;
constexpr float kEnvelopeStep = 100;
constexpr float kAttackStep = 200;

// The NRPN LSBs of the tone edits under MSB 1.
constexpr std::pair<int, ToneEdit> kNrpnToneEdits[] = {
    {0x08, ToneEdit::VibratoRate}, {0x09, ToneEdit::VibratoDepth}, {0x0A, ToneEdit::VibratoDelay},
    {0x20, ToneEdit::Cutoff},      {0x21, ToneEdit::Resonance},    {0x63, ToneEdit::Attack},
    {0x64, ToneEdit::Decay},       {0x66, ToneEdit::Release},
};

bool nrpnToneEdit(int lsb, ToneEdit& edit) {
    for (const auto& [number, e] : kNrpnToneEdits)
        if (number == lsb) {
            edit = e;
            return true;
        }
    return false;
}

// Controllers 71 to 78 in GM2's order.
constexpr ToneEdit kSoundControllers[] = {
    ToneEdit::Resonance, ToneEdit::Release,     ToneEdit::Attack,       ToneEdit::Cutoff,
    ToneEdit::Decay,     ToneEdit::VibratoRate, ToneEdit::VibratoDepth, ToneEdit::VibratoDelay};

// What every part sends to the effects after a reset.
constexpr int kDefaultReverbSend = 40;
constexpr int kDefaultChorusSend = 0;

// Bank MSBs of GM2 and XG.
constexpr int kGm2Rhythm = 120;
constexpr int kGm2Melody = 121;
constexpr int kXgSfxKit = 126;
constexpr int kXgDrumKit = 127;

// The gain the synth was made with, whatever a song has set since.
float settingsGain(fluid_synth_t* synth) {
    double gain = 0.2;
    fluid_settings_getnum(fluid_synth_get_settings(synth), "synth.gain", &gain);
    return float(gain);
}

bool isRhythmChannel(int channel) {
    return channel % 16 == kRhythmChannel;
}

// A send modulator as FluidSynth's default ones: the controller's value, linear, onto the send.
fluid_mod_t* sendModulator(int controller, fluid_gen_type gen, float amount) {
    fluid_mod_t* mod = new_fluid_mod();
    if (!mod) return nullptr;
    fluid_mod_set_source1(
        mod, controller, FLUID_MOD_CC | FLUID_MOD_UNIPOLAR | FLUID_MOD_LINEAR | FLUID_MOD_POSITIVE);
    fluid_mod_set_source2(mod, 0, 0);
    fluid_mod_set_dest(mod, gen);
    fluid_mod_set_amount(mod, amount);
    return mod;
}

// FluidSynth's reverb send gives 20 % at controller 91 = 127, a module's its full reverb: the
// send made full scale, so that the reverb's level alone sets how wet a part sounds.
void fullScaleReverbSend(fluid_synth_t* synth, fluid_mod_t* mod) {
    if (mod) fluid_synth_add_default_mod(synth, mod, FLUID_SYNTH_OVERWRITE);
}

// Universal system exclusive, sub-ID 08: the MIDI tuning standard.
bool tuningStandard(ByteView payload) {
    return payload.size() >= 4 && (payload[0] == 0x7E || payload[0] == 0x7F) && payload[2] == 0x08;
}

}  // namespace

SoundModule::SoundModule(fluid_synth_t* synth)
    : synth_(synth),
      channels_(std::min(fluid_synth_count_midi_channels(synth), kMaxChannels)),
      baseGain_(settingsGain(synth)),
      appliedGain_(fluid_synth_get_gain(synth)),
      presets_(PresetMap::of(synth)),
      reverbMod_(sendModulator(midi::cc::kReverbSend, GEN_REVERBSEND, kReverbModAmount),
                 delete_fluid_mod),
      chorusMod_(sendModulator(midi::cc::kChorusSend, GEN_CHORUSSEND, kChorusModAmount),
                 delete_fluid_mod) {
    fullScaleReverbSend(synth, reverbMod_.get());
    startMode(Mode::Default);
}

void SoundModule::reset() {
    holdReset(Mode::Default);
}

void SoundModule::holdReset(Mode mode) {
    resetHeld_ = true;
    heldMode_ = mode;
    heldCount_ = 0;
    heldBytesUsed_ = 0;
}

void SoundModule::playHeld() {
    resetHeld_ = false;
    resetTo(heldMode_);
    size_t at = 0;
    for (size_t i = 0; i < heldCount_; ++i) {
        play(held_[i], ByteView{heldBytes_.data() + at, heldLengths_[i]});
        at += heldLengths_[i];
    }
    heldCount_ = 0;
    heldBytesUsed_ = 0;
}

void SoundModule::resetTo(Mode mode) {
    fluid_synth_system_reset(synth_);
    // FluidSynth 2.3 lets voices play on when a system reset follows all-sounds-off: cut them
    // again.
    fluid_synth_all_sounds_off(synth_, -1);
    startMode(mode);
}

// The state of a synth just reset, in `mode`: FluidSynth's own reset makes channel 10 alone a
// drum channel; the second port's channel 10 is one too. Every part plays its own channel and
// sends to the effects as a module's parts do.
void SoundModule::startMode(Mode mode) {
    mode_ = mode;
    for (int ch = 0; ch < channels_; ++ch) {
        Channel& c = channel_[size_t(ch)];
        c = Channel{};
        c.rxChannel = ch;
        clearDrumEdits(partDrums_[size_t(ch)]);
        fluid_synth_set_portamento_mode(synth_, ch, FLUID_CHANNEL_PORTAMENTO_MODE_EACH_NOTE);
        for (int key = 0; key < 128; ++key) playedKeys_[size_t(ch)][size_t(key)] = int8_t(key);
        fluid_synth_cc(synth_, ch, midi::cc::kReverbSend, kDefaultReverbSend);
        fluid_synth_cc(synth_, ch, midi::cc::kChorusSend, kDefaultChorusSend);
        if (!isRhythmChannel(ch)) {
            // The synth's reset has selected it already.
            c.playing = resolveTone(presets_, 0, 0, false);
            continue;
        }
        c.drums = true;
        if (mode == Mode::Xg) c.bankMsb = kXgDrumKit;
        if (mode == Mode::Gm2) c.bankMsb = kGm2Rhythm;
        if (ch != kRhythmChannel) fluid_synth_set_channel_type(synth_, ch, CHANNEL_TYPE_DRUM);
        selectPreset(ch);
    }
    for (DrumKeys& setup : xgSetups_) clearDrumEdits(setup);
    masterVolume_ = 1.0;
    masterFineTune_ = masterCoarseTune_ = keyShift_ = moduleTune_ = 0;
    applyGain();
    routeParts();
    effects_.reset(mode == Mode::Xg);
    effects_.apply(synth_, true);
}

// Which parts each of the song's channels reaches.
void SoundModule::routeParts() {
    listenerCount_.fill(0);
    for (int part = 0; part < channels_; ++part) {
        const int rx = channel_[size_t(part)].rxChannel;
        if (rx < 0 || rx >= channels_) continue;
        listeners_[size_t(rx)][size_t(listenerCount_[size_t(rx)]++)] = int8_t(part);
    }
}

// A part that stops listening to a channel lets go of the notes it was playing from it.
void SoundModule::setRxChannel(int part, int channel) {
    Channel& c = channel_[size_t(part)];
    if (c.rxChannel == channel) return;
    fluid_synth_all_notes_off(synth_, part);
    c.rxChannel = channel;
    routeParts();
}

void SoundModule::send(const MidiEvent& event, ByteView payload) {
    if (event.kind == MidiEvent::Kind::SysEx) {
        // Only complete messages.
        if (event.status != midi::kSysEx || payload.size() < 2 ||
            payload.back() != midi::kSysExContinuation)
            return;
        using Kind = ModuleMessage::Kind;
        switch (decodeModuleMessage(payload, int(event.port)).kind) {
            case Kind::GmOn:
                return holdReset(Mode::Gm);
            case Kind::Gm2On:
                return holdReset(Mode::Gm2);
            case Kind::GmOff:
                return holdReset(Mode::Default);
            case Kind::GsReset:
                return holdReset(Mode::Gs);
            case Kind::XgOn:
                return holdReset(Mode::Xg);
            default:
                break;
        }
    } else if (event.kind != MidiEvent::Kind::Channel) {
        return;
    }
    if (resetHeld_) {
        const size_t bytes = event.kind == MidiEvent::Kind::SysEx ? payload.size() : 0;
        if (heldCount_ < held_.size() && heldBytesUsed_ + bytes <= heldBytes_.size()) {
            if (bytes > 0)
                std::copy(payload.begin(), payload.end(),
                          heldBytes_.begin() + long(heldBytesUsed_));
            heldBytesUsed_ += bytes;
            heldLengths_[heldCount_] = bytes;
            held_[heldCount_++] = event;
            return;
        }
        playHeld();
    }
    play(event, payload);
}

// A message that is no reset, given to the synth.
void SoundModule::play(const MidiEvent& event, ByteView payload) {
    if (event.kind == MidiEvent::Kind::SysEx) {
        systemExclusive(decodeModuleMessage(payload, int(event.port)), payload);
        return;
    }
    const int ch = midi::channelOf(event.status) + 16 * int(event.port);
    if (ch >= channels_) return;
    const auto& parts = listeners_[size_t(ch)];
    for (int i = 0; i < listenerCount_[size_t(ch)]; ++i) channelMessage(parts[size_t(i)], event);
}

void SoundModule::channelMessage(int ch, const MidiEvent& event) {
    switch (midi::messageType(event.status)) {
        case midi::kNoteOff:
            noteOff(ch, event.data1);
            break;
        case midi::kNoteOn:
            if (event.data2 == 0)
                noteOff(ch, event.data1);
            else
                noteOn(ch, event.data1, event.data2);
            break;
        case midi::kKeyPressure:
            fluid_synth_key_pressure(synth_, ch, playedKey(ch, event.data1), event.data2);
            break;
        case midi::kControlChange:
            controlChange(ch, event.data1, event.data2);
            break;
        case midi::kProgramChange:
            programChange(ch, event.data1);
            break;
        case midi::kChannelPressure:
            fluid_synth_channel_pressure(synth_, ch, event.data1);
            break;
        case midi::kPitchBend: {
            Channel& c = channel_[size_t(ch)];
            c.bend = event.data1 | (event.data2 << 7);
            fluid_synth_pitch_bend(synth_, ch, c.bend);
            if (c.bendRangeCents != 0) applyTuning(ch);
            break;
        }
        default:
            break;
    }
}

// Master coarse tuning, key shift and the part's own key shift transpose the keys of melodic
// channels, as a module does; a note is let go of as the key it was played as.
void SoundModule::noteOn(int ch, int key, int velocity) {
    const Channel& c = channel_[size_t(ch)];
    const int shift = c.drums ? 0 : int(masterCoarseTune_ + keyShift_) + c.keyShift;
    const int played = key + shift;
    if (played < 0 || played > 127) return;
    playedKeys_[size_t(ch)][size_t(key)] = int8_t(played);
    if (watcher_ && c.playing.fallback != PresetFallback::None)
        watcher_->fellBack(c.askedBank, c.program, c.playing);
    setGlideTime(ch, played);
    fluid_synth_noteon(synth_, ch, played, velocity);
    const int8_t scale = c.scale[size_t(played % 12)];
    if (scale != 0 && !c.drums) tuneNewVoices(ch, played, float(scale));
    if (!c.drums) return;
    const DrumKeys* drums = drumKeys(ch, true);
    if (drums && drums->edited) editDrumVoices(ch, played, drums->keys[size_t(played)]);
}

// The key edits a rhythm part plays: its own, or in XG its drum set-up's, none for a part in
// XG's drum mode that plays no set-up.
SoundModule::DrumKeys* SoundModule::drumKeys(int ch, bool drums) {
    const Channel& c = channel_[size_t(ch)];
    if (!drums) return nullptr;
    if (mode_ != Mode::Xg) return &partDrums_[size_t(ch)];
    return c.drumSetup >= 0 ? &xgSetups_[size_t(c.drumSetup)] : nullptr;
}

void SoundModule::editDrum(DrumKeys& drums, int key, DrumEdit edit, int value) {
    if (key < 0 || key > 127) return;
    drums.keys[size_t(key)][size_t(edit)] = int8_t(std::clamp(value, 0, 127));
    drums.edited = true;
}

void SoundModule::clearDrumEdits(DrumKeys& drums) {
    for (auto& key : drums.keys) key.fill(-1);
    drums.edited = false;
}

// FluidSynth has no generators per key: the voices a drum's note-on has just started (the
// newest of the key) take the key's edits. Pitch moves the coarse and fine tuning; the level is
// a factor like controller 7's, (level / 127) squared, so that 32 is 24 dB down; pan replaces
// the kit's, the part's pan still added; a send scales what the kit and the part's controller
// send. Cutoff, resonance and the envelope's rates take the curves of the part's tone edits: a
// higher rate is a shorter time, and the attack grows slower only, as the module's cannot be
// faster than its sound.
void SoundModule::editDrumVoices(int ch, int key, const std::array<int8_t, kDrumEdits>& edits) {
    if (std::all_of(edits.begin(), edits.end(), [](int8_t e) { return e < 0; })) return;
    fluid_synth_get_voicelist(synth_, voices_.data(), int(voices_.size()), -1);
    unsigned newest = 0;
    bool found = false;
    for (fluid_voice_t* v : voices_) {
        if (!v) break;
        if (fluid_voice_get_channel(v) != ch || fluid_voice_get_key(v) != key ||
            !fluid_voice_is_on(v))
            continue;
        if (!found || fluid_voice_get_id(v) > newest) newest = fluid_voice_get_id(v);
        found = true;
    }
    if (!found) return;
    auto edit = [&edits](DrumEdit e) { return int(edits[size_t(e)]); };
    // The edit's offset from 64, or 0 when unset.
    auto offset = [&edit](DrumEdit e) { return edit(e) < 0 ? 0.0f : float(edit(e) - 64); };
    const float attack = std::max(0.0f, -offset(DrumEdit::Attack)) * kAttackStep;
    const float decay1 = -offset(DrumEdit::Decay1) * kEnvelopeStep;
    const float decay2 = -offset(DrumEdit::Decay2) * kEnvelopeStep;
    const std::tuple<DrumEdit, fluid_gen_type, float> moves[] = {
        {DrumEdit::Pitch, GEN_COARSETUNE, offset(DrumEdit::Pitch)},
        {DrumEdit::FinePitch, GEN_FINETUNE, offset(DrumEdit::FinePitch)},
        {DrumEdit::Cutoff, GEN_FILTERFC, offset(DrumEdit::Cutoff) * kCutoffStep},
        {DrumEdit::Resonance, GEN_FILTERQ, offset(DrumEdit::Resonance) * kResonanceStep},
        {DrumEdit::Attack, GEN_VOLENVATTACK, attack},
        {DrumEdit::Attack, GEN_MODENVATTACK, attack},
        {DrumEdit::Decay1, GEN_VOLENVDECAY, decay1},
        {DrumEdit::Decay1, GEN_MODENVDECAY, decay1},
        {DrumEdit::Decay2, GEN_VOLENVRELEASE, decay2},
        {DrumEdit::Decay2, GEN_MODENVRELEASE, decay2}};
    bool sends = false;
    for (fluid_voice_t* v : voices_) {
        if (!v) break;
        if (fluid_voice_get_channel(v) != ch || fluid_voice_get_key(v) != key ||
            fluid_voice_get_id(v) != newest)
            continue;
        for (const auto& [e, gen, by] : moves) {
            if (edit(e) < 0 || by == 0) continue;
            fluid_voice_gen_incr(v, gen, by);
            fluid_voice_update_param(v, gen);
        }
        if (edit(DrumEdit::Level) >= 0) {
            const double gain = std::max(double(edit(DrumEdit::Level)) / 127.0, 1e-4);
            fluid_voice_gen_incr(v, GEN_ATTENUATION, float(-400 * std::log10(gain)));
            fluid_voice_update_param(v, GEN_ATTENUATION);
        }
        if (edit(DrumEdit::Pan) >= 0) {
            fluid_voice_gen_set(v, GEN_PAN, float(edit(DrumEdit::Pan) - 64) * (500.0f / 64));
            fluid_voice_update_param(v, GEN_PAN);
        }
        if (edit(DrumEdit::Reverb) >= 0) {
            scaleSend(v, reverbMod_.get(), GEN_REVERBSEND, float(edit(DrumEdit::Reverb)) / 127);
            sends = true;
        }
        if (edit(DrumEdit::Chorus) >= 0) {
            scaleSend(v, chorusMod_.get(), GEN_CHORUSSEND, float(edit(DrumEdit::Chorus)) / 127);
            sends = true;
        }
    }
    // The voices' send modulators are worked out again from the controllers as they stand: the
    // scaled ones replace what the voice worked out as it started. Otherwise a voice's change
    // reaches the voice as a synth call ends.
    int value = 0;
    if (sends) {
        for (const int cc : {midi::cc::kReverbSend, midi::cc::kChorusSend}) {
            fluid_synth_get_cc(synth_, ch, cc, &value);
            fluid_synth_cc(synth_, ch, cc, value);
        }
    } else {
        fluid_synth_get_cc(synth_, ch, midi::cc::kBankMsb, &value);
    }
}

// A voice's send as `factor` of what it was: of the kit's own send (the generator) and of the
// part's controller (the modulator, which FluidSynth adds on top and works out again whenever
// the controller moves), so that a key set to 0 stays dry at any controller value.
void SoundModule::scaleSend(fluid_voice_t* v, fluid_mod_t* mod, fluid_gen_type gen, float factor) {
    if (!mod) return;
    const double amount = fluid_mod_get_amount(mod);
    fluid_mod_set_amount(mod, amount * factor);
    fluid_voice_add_mod(v, mod, FLUID_VOICE_OVERWRITE);
    fluid_mod_set_amount(mod, amount);
    fluid_voice_gen_set(v, gen, factor * fluid_voice_gen_get(v, gen));
}

// GS scale tuning moves each note of the octave on its own. FluidSynth's tunings would do it
// per key, but every change of one allocates a new tuning: instead the voices the note-on has
// just started (the newest, with the highest id) are moved by the key's cents, with no
// allocation; a chord keeps each note's own tuning.
void SoundModule::tuneNewVoices(int ch, int key, float cents) {
    fluid_synth_get_voicelist(synth_, voices_.data(), int(voices_.size()), -1);
    unsigned newest = 0;
    bool found = false;
    for (fluid_voice_t* v : voices_) {
        if (!v) break;
        if (fluid_voice_get_channel(v) != ch || fluid_voice_get_key(v) != key ||
            !fluid_voice_is_on(v))
            continue;
        if (!found || fluid_voice_get_id(v) > newest) newest = fluid_voice_get_id(v);
        found = true;
    }
    if (!found) return;
    for (fluid_voice_t* v : voices_) {
        if (!v) break;
        if (fluid_voice_get_channel(v) != ch || fluid_voice_get_key(v) != key ||
            fluid_voice_get_id(v) != newest)
            continue;
        fluid_voice_gen_incr(v, GEN_FINETUNE, cents);
        fluid_voice_update_param(v, GEN_FINETUNE);
    }
    // A voice's change reaches the voice as a synth call ends: any call, this one is cheap.
    int unused = 0;
    fluid_synth_get_cc(synth_, ch, midi::cc::kBankMsb, &unused);
}

// Before a note-on that glides, FluidSynth's portamento time becomes this interval's at the
// module's rate; FluidSynth itself glides from the key controller 84 named or from the last
// note.
void SoundModule::setGlideTime(int ch, int key) {
    Channel& c = channel_[size_t(ch)];
    const bool named = c.portamentoFrom >= 0;
    const int from = named ? c.portamentoFrom : c.lastKey;
    c.lastKey = key;
    c.portamentoFrom = -1;
    int on = 0;
    fluid_synth_get_cc(synth_, ch, midi::cc::kPortamento, &on);
    if (from < 0 || (on < 64 && !named) || from == key || c.drums) return;
    const double octave =
        kGlideOctaveMs * std::exp2(double(c.portamentoTime) / kGlideDoublingSteps);
    const int ms = std::clamp(int(std::lround(octave * std::abs(key - from) / 12)), 1, kMaxGlideMs);
    fluid_synth_cc(synth_, ch, midi::cc::kPortamentoTime, ms >> 7);
    fluid_synth_cc(synth_, ch, midi::cc::kPortamentoTimeLsb, ms & 0x7F);
}

void SoundModule::noteOff(int ch, int key) {
    const int played = playedKey(ch, key);
    playedKeys_[size_t(ch)][size_t(key)] = int8_t(key);
    fluid_synth_noteoff(synth_, ch, played);
}

int SoundModule::playedKey(int ch, int key) const {
    return playedKeys_[size_t(ch)][size_t(key)];
}

void SoundModule::controlChange(int ch, int controller, int value) {
    Channel& c = channel_[size_t(ch)];
    // The portamento's time is the module's, given to the synth note by note.
    if (controller == midi::cc::kPortamentoTime) {
        c.portamentoTime = value;
        return;
    }
    if (controller == midi::cc::kPortamentoTimeLsb) return;
    // The mode messages as a GS or XG module takes them: mono and poly switch the part alone,
    // omni off and on end its notes. FluidSynth would read them as MIDI's basic channel modes,
    // where one message sets up a group of channels and the group its next message names.
    if (controller >= kOmniOff) {
        if (controller == kMonoOn || controller == kPolyOn)
            setMono(ch, controller == kMonoOn);
        else
            fluid_synth_all_notes_off(synth_, ch);
        return;
    }
    fluid_synth_cc(synth_, ch, controller, value);
    switch (controller) {
        case midi::cc::kPortamentoControl:
            c.portamentoFrom = value;
            break;
        case midi::cc::kBankMsb:
            c.bankMsb = value;
            break;
        case midi::cc::kBankLsb:
            c.bankLsb = value;
            break;
        case midi::cc::kNrpnMsb:
        case midi::cc::kNrpnLsb:
            c.nrpnSelected = true;
            break;
        case midi::cc::kRpnMsb:
        case midi::cc::kRpnLsb:
            c.nrpnSelected = false;
            break;
        case midi::cc::kResetAllControllers:
            c.nrpnSelected = false;
            c.modulation = 0;
            c.bend = 8192;
            resyncGenerators(ch);
            break;
        case kModulation:
            c.modulation = value;
            applyTone(ch);
            break;
        case midi::cc::kDataEntryMsb:
        case midi::cc::kDataEntryLsb:
            dataEntry(ch, controller == midi::cc::kDataEntryMsb);
            break;
        default:
            if (controller >= kSoundControllerFirst && controller <= kSoundControllerLast)
                soundController(ch, controller, value);
            break;
    }
}

// FluidSynth clears a channel's generator offsets with its controllers; the module's tuning
// (master tune and fine tuning, the part's own fine tuning) and the tone's edits are no
// controllers and stay: given to the synth again.
void SoundModule::resyncGenerators(int ch) {
    Channel& c = channel_[size_t(ch)];
    c.appliedFineTune = 0;
    c.appliedToneGens.fill(0);
    applyTuning(ch);
    applyTone(ch);
}

// The registered parameters the synth leaves to us, and the NRPNs of GS and XG parts, which
// the default mode takes too: its songs were written for a module that had just been switched on.
void SoundModule::dataEntry(int ch, bool msb) {
    Channel& c = channel_[size_t(ch)];
    int data = 0, lsb = 0, selMsb = 0, selLsb = 0;
    fluid_synth_get_cc(synth_, ch, midi::cc::kDataEntryMsb, &data);
    fluid_synth_get_cc(synth_, ch, midi::cc::kDataEntryLsb, &lsb);
    if (c.nrpnSelected) {
        fluid_synth_get_cc(synth_, ch, midi::cc::kNrpnMsb, &selMsb);
        fluid_synth_get_cc(synth_, ch, midi::cc::kNrpnLsb, &selLsb);
        // The tone's and the keys' NRPNs are GS and XG ones (also taken in songs without a reset).
        const bool nrpnModes = mode_ == Mode::Default || mode_ == Mode::Gs || mode_ == Mode::Xg;
        const int drumParameter = selMsb - kNrpnDrumFirst;
        DrumKeys* drums = drumKeys(ch, c.drums);
        if (msb && drums && nrpnModes && drumParameter >= 0 &&
            drumParameter < int(std::size(kNrpnDrumEdits))) {
            for (const int8_t e : kNrpnDrumEdits[drumParameter])
                if (e >= 0) editDrum(*drums, selLsb, DrumEdit(e), data);
        }
        ToneEdit edit{};
        if (msb && nrpnModes && selMsb == kNrpnToneEditMsb && nrpnToneEdit(selLsb, edit))
            editTone(ch, edit, data - 64);
        return;
    }
    fluid_synth_get_cc(synth_, ch, midi::cc::kRpnMsb, &selMsb);
    fluid_synth_get_cc(synth_, ch, midi::cc::kRpnLsb, &selLsb);
    if (selMsb != 0) return;
    switch (selLsb) {
        case kRpnFineTune:
            // The synth has just set its fine tuning generator to the channel's own value; the
            // master fine tuning goes on top of it.
            if (!msb) break;
            c.songFineTune = float((data << 7) + lsb - 8192) * (100.0f / 8192.0f);
            c.appliedFineTune = c.songFineTune;
            applyTuning(ch);
            break;
        case kRpnBendRange:
            // The synth takes the semitones; GM2 adds cents, which GS and XG ignore.
            if (mode_ != Mode::Gm2) break;
            c.bendRangeCents = std::min(lsb, 99);
            applyTuning(ch);
            break;
        case kRpnModulationDepth:
            if (mode_ != Mode::Gm2) break;
            c.modulationDepth = float(data) * 100.0f + float(lsb) * (100.0f / 128.0f);
            applyTone(ch);
            break;
        default:
            break;
    }
}

// XG takes controllers 71 to 74 as the tone's resonance, release, attack and cutoff, GM2 all of
// 71 to 78; GS, GM and the default mode none.
void SoundModule::soundController(int ch, int controller, int value) {
    const bool takes = mode_ == Mode::Gm2 || (mode_ == Mode::Xg && controller <= 74);
    if (takes) editTone(ch, kSoundControllers[controller - kSoundControllerFirst], value - 64);
}

void SoundModule::editTone(int ch, ToneEdit edit, int offset) {
    channel_[size_t(ch)].tone[size_t(edit)] = int8_t(std::clamp(offset, -64, 63));
    applyTone(ch);
}

// The channel's generator offsets from its edits; only those that change are sent, so that a
// song with none sends nothing.
void SoundModule::applyTone(int ch) {
    Channel& c = channel_[size_t(ch)];
    auto step = [&c](ToneEdit edit, float size) { return float(c.tone[size_t(edit)]) * size; };
    const float attack = step(ToneEdit::Attack, kAttackStep);
    const float decay = step(ToneEdit::Decay, kEnvelopeStep);
    const float release = step(ToneEdit::Release, kEnvelopeStep);
    // The modulation wheel's vibrato is FluidSynth's default modulator, 50 cents at full
    // scale; another depth range adds the difference at the wheel's position.
    const float wheel =
        (c.modulationDepth - kDefaultModulationDepth) * float(c.modulation) / 127.0f;
    const float values[] = {step(ToneEdit::VibratoRate, kVibratoRateStep),
                            std::max(0.0f, step(ToneEdit::VibratoDepth, kVibratoDepthStep)) + wheel,
                            step(ToneEdit::VibratoDelay, kVibratoDelayStep),
                            step(ToneEdit::Cutoff, kCutoffStep),
                            step(ToneEdit::Resonance, kResonanceStep),
                            attack,
                            decay,
                            release,
                            attack,
                            decay,
                            release};
    static_assert(std::size(values) == std::size(kToneGens));
    static_assert(std::tuple_size_v<decltype(c.appliedToneGens)> == std::size(kToneGens));
    for (size_t i = 0; i < std::size(kToneGens); ++i) {
        if (values[i] == c.appliedToneGens[i]) continue;
        fluid_synth_set_gen(synth_, ch, kToneGens[i], values[i]);
        c.appliedToneGens[i] = values[i];
    }
}

// One note at a time on the part, or chords. FluidSynth's own mode messages would set up a
// group of channels, and leave the channels outside every group deaf: the first time a part's
// mode is set, every part becomes a basic channel of its own, playing chords.
void SoundModule::setMono(int ch, bool mono) {
    int basic = 0, mode = 0, count = 0;
    fluid_synth_get_basic_channel(synth_, ch, &basic, &mode, &count);
    if (basic != ch || count != 1) {
        fluid_synth_reset_basic_channel(synth_, -1);
        for (int part = 0; part < channels_; ++part)
            fluid_synth_set_basic_channel(synth_, part, FLUID_CHANNEL_MODE_OMNIOFF_POLY, 1);
    }
    fluid_synth_reset_basic_channel(synth_, ch);
    fluid_synth_set_basic_channel(
        synth_, ch, mono ? FLUID_CHANNEL_MODE_OMNIOFF_MONO : FLUID_CHANNEL_MODE_OMNIOFF_POLY, 1);
}

// Bank selects take effect here, as on a module: the mode decides whether the bank turns the
// channel into a rhythm part or back, and which SoundFont bank it names.
void SoundModule::programChange(int ch, int program) {
    Channel& c = channel_[size_t(ch)];
    c.program = program;
    bool drums = c.drums;
    switch (mode_) {
        case Mode::Default:
        case Mode::Gm2:
            if (c.bankMsb == kGm2Rhythm) drums = true;
            if (c.bankMsb == kGm2Melody) drums = false;
            break;
        case Mode::Xg:
            drums = c.bankMsb == kXgDrumKit || c.bankMsb == kXgSfxKit;
            break;
        case Mode::Gm:
        case Mode::Gs:
            break;
    }
    // A part that XG turns into a rhythm part by its bank plays drum set-up 2.
    if (mode_ == Mode::Xg && drums && !c.drums) c.drumSetup = 1;
    // A new kit starts with its own keys, and so does a set-up the part leaves for a tone.
    if (DrumKeys* keys = drumKeys(ch, c.drums)) clearDrumEdits(*keys);
    if (DrumKeys* keys = drumKeys(ch, drums)) clearDrumEdits(*keys);
    if (drums != c.drums) {
        setDrums(ch, drums);
        return;
    }
    selectPreset(ch);
}

void SoundModule::setDrums(int ch, bool drums) {
    Channel& c = channel_[size_t(ch)];
    c.drums = drums;
    fluid_synth_set_channel_type(synth_, ch, drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    selectPreset(ch);
    applyTuning(ch);
}

// The kit is chosen by the program number, as on channel 10. What the SoundFonts lack falls
// back as on the module, not as FluidSynth would (straight to bank 0 or the Standard kit).
void SoundModule::selectPreset(int ch) {
    Channel& c = channel_[size_t(ch)];
    c.askedBank = c.drums ? kDrumBank : melodicBank(c);
    c.playing = c.drums ? resolveKit(presets_, c.program)
                        : resolveTone(presets_, c.askedBank, c.program, subCapitalBanks(c));
    fluid_synth_bank_select(synth_, ch, c.playing.bank);
    // Without a SoundFont yet, loading one selects the bank's program.
    if (fluid_synth_sfcount(synth_) > 0) fluid_synth_program_change(synth_, ch, c.playing.program);
}

// GS numbers its variations so that a bank's sub-capital tone is the bank with its three low
// bits cleared; XG's and GM2's banks (the LSB) have none.
bool SoundModule::subCapitalBanks(const Channel& c) const {
    return mode_ == Mode::Gs || (mode_ == Mode::Default && c.bankMsb != kGm2Melody);
}

int SoundModule::melodicBank(const Channel& c) const {
    switch (mode_) {
        case Mode::Gm:
            return 0;
        case Mode::Gm2:
            return c.bankMsb == kGm2Melody ? c.bankLsb : 0;
        case Mode::Xg:
            return c.bankMsb == 0 ? c.bankLsb : c.bankMsb;
        case Mode::Gs:
            return c.bankMsb;
        case Mode::Default:
            break;
    }
    return c.bankMsb == kGm2Melody ? c.bankLsb : c.bankMsb;
}

// Master fine tuning moves melodic channels only: drum kits keep their pitch. The cents of a
// GM2 bend range bend through the same generator, as the synth's bend takes semitones only.
void SoundModule::applyTuning(int ch) {
    Channel& c = channel_[size_t(ch)];
    const float bend = float(c.bendRangeCents) * float(c.bend - 8192) / 8192.0f;
    const float fine =
        c.songFineTune + bend + (c.drums ? 0.0f : float(masterFineTune_ + moduleTune_));
    if (fine != c.appliedFineTune) {
        fluid_synth_set_gen(synth_, ch, GEN_FINETUNE, fine);
        c.appliedFineTune = fine;
    }
}

void SoundModule::applyTuningToAll() {
    for (int ch = 0; ch < channels_; ++ch) applyTuning(ch);
}

void SoundModule::applyGain() {
    const float gain = float(baseGain_ * masterVolume_);
    if (gain == appliedGain_) return;
    fluid_synth_set_gain(synth_, gain);
    appliedGain_ = gain;
}

void SoundModule::systemExclusive(const ModuleMessage& m, ByteView payload) {
    using Kind = ModuleMessage::Kind;
    switch (m.kind) {
        case Kind::None:
            // The MIDI tuning standard, which FluidSynth knows itself (it wants the message
            // without F0 and F7). Nothing else reaches it: it would take messages this layer
            // does not (System On with a byte too many, XG's with device byte 0) as resets of
            // its own, behind the module's back.
            if (tuningStandard(payload))
                fluid_synth_sysex(synth_, reinterpret_cast<const char*>(payload.data()),
                                  int(payload.size() - 1), nullptr, nullptr, nullptr, 0);
            break;
        case Kind::GmOn:
            resetTo(Mode::Gm);
            break;
        case Kind::Gm2On:
            resetTo(Mode::Gm2);
            break;
        case Kind::GmOff:
            resetTo(Mode::Default);
            break;
        case Kind::GsReset:
            resetTo(Mode::Gs);
            break;
        case Kind::XgOn:
            resetTo(Mode::Xg);
            break;
        case Kind::MasterVolume:
            masterVolume_ = std::clamp(m.value, 0.0, 1.0);
            applyGain();
            break;
        case Kind::MasterFineTune:
            masterFineTune_ = m.value;
            applyTuningToAll();
            break;
        case Kind::MasterCoarseTune:
            masterCoarseTune_ = m.value;
            break;
        case Kind::MasterKeyShift:
            keyShift_ = m.value;
            break;
        case Kind::ModuleTune:
            moduleTune_ = m.value;
            applyTuningToAll();
            break;
        case Kind::RhythmPart:
            if (m.channel >= channels_) break;
            // XG's part modes 2 to 5 play drum set-ups 1 to 4; mode 1 plays a kit with no set-up,
            // which no key edit reaches.
            if (m.value >= 1) channel_[size_t(m.channel)].drumSetup = int(m.value) - 2;
            if (m.drums != channel_[size_t(m.channel)].drums) {
                if (mode_ != Mode::Xg) clearDrumEdits(partDrums_[size_t(m.channel)]);
                setDrums(m.channel, m.drums);
            }
            break;
        case Kind::XgDrumKey:
            // The module's set-up, whether a part plays it yet or not; outside XG mode the
            // rhythm parts that would play it.
            if (mode_ == Mode::Xg) {
                editDrum(xgSetups_[size_t(m.program)], m.key, DrumEdit(m.parameter), int(m.value));
                break;
            }
            for (int ch = 0; ch < channels_; ++ch) {
                const Channel& c = channel_[size_t(ch)];
                if (c.drums && c.drumSetup == m.program)
                    editDrum(partDrums_[size_t(ch)], m.key, DrumEdit(m.parameter), int(m.value));
            }
            break;
        case Kind::PartControl:
            if (m.channel < channels_) controlChange(m.channel, m.controller, int(m.value));
            break;
        case Kind::PartTone:
            if (m.channel >= channels_) break;
            if (m.value >= 0) controlChange(m.channel, midi::cc::kBankMsb, int(m.value));
            programChange(m.channel, m.program);
            break;
        case Kind::PartRxChannel:
            if (m.channel < channels_) setRxChannel(m.channel, int(m.value));
            break;
        case Kind::PartKeyShift:
            if (m.channel < channels_) channel_[size_t(m.channel)].keyShift = int(m.value);
            break;
        case Kind::PartToneEdit:
            if (m.channel < channels_) editTone(m.channel, ToneEdit(m.parameter), int(m.value));
            break;
        case Kind::PartMono:
            if (m.channel < channels_) setMono(m.channel, m.value != 0);
            break;
        case Kind::PartScaleTuning:
            if (m.channel >= channels_) break;
            for (int i = 0; i < m.program; ++i) {
                const int note = m.parameter + i;
                channel_[size_t(m.channel)].scale[size_t(note)] = m.scale[size_t(i)];
            }
            break;
        case Kind::XgVariation:
        case Kind::XgInsertion:
            effects_.xgUnplayed(m.kind == Kind::XgVariation
                                    ? EffectApproximation::Effect::Variation
                                    : EffectApproximation::Effect::Insertion,
                                int(m.value));
            break;
        case Kind::GsReverb:
            effects_.gsReverb(m.parameter, int(m.value));
            effects_.apply(synth_);
            break;
        case Kind::GsChorus:
            effects_.gsChorus(m.parameter, int(m.value));
            effects_.apply(synth_);
            break;
        case Kind::XgReverb:
            effects_.xgReverb(m.parameter, int(m.value), m.program);
            effects_.apply(synth_);
            break;
        case Kind::XgChorus:
            effects_.xgChorus(m.parameter, int(m.value), m.program);
            effects_.apply(synth_);
            break;
    }
}

std::vector<std::pair<std::string, double>> SoundModule::state() const {
    std::vector<std::pair<std::string, double>> out;
    auto add = [&out](const std::string& name, double value) { out.emplace_back(name, value); };
    auto addDrums = [&add](const std::string& prefix, const DrumKeys& drums) {
        for (int key = 0; key < 128; ++key)
            for (int e = 0; e < kDrumEdits; ++e)
                if (drums.keys[size_t(key)][size_t(e)] >= 0)
                    add(prefix + std::to_string(key) + " " + std::to_string(e),
                        drums.keys[size_t(key)][size_t(e)]);
    };
    add("mode", double(int(mode_)));
    add("masterVolume", masterVolume_);
    add("masterFineTune", masterFineTune_);
    add("masterCoarseTune", masterCoarseTune_);
    add("keyShift", keyShift_);
    add("moduleTune", moduleTune_);
    add("gain", double(appliedGain_));
    for (int ch = 0; ch < channels_; ++ch) {
        const Channel& c = channel_[size_t(ch)];
        const std::string p = "ch" + std::to_string(ch) + " ";
        add(p + "drums", c.drums);
        add(p + "bankMsb", c.bankMsb);
        add(p + "bankLsb", c.bankLsb);
        add(p + "program", c.program);
        add(p + "nrpnSelected", c.nrpnSelected);
        add(p + "songFineTune", double(c.songFineTune));
        add(p + "appliedFineTune", double(c.appliedFineTune));
        add(p + "partKeyShift", c.keyShift);
        add(p + "rxChannel", c.rxChannel);
        add(p + "askedBank", c.askedBank);
        add(p + "playing bank", c.playing.bank);
        add(p + "playing program", c.playing.program);
        for (size_t i = 0; i < c.tone.size(); ++i) add(p + "tone " + std::to_string(i), c.tone[i]);
        for (size_t i = 0; i < c.appliedToneGens.size(); ++i)
            add(p + "toneGen " + std::to_string(i), double(c.appliedToneGens[i]));
        add(p + "modulation", c.modulation);
        add(p + "modulationDepth", double(c.modulationDepth));
        add(p + "bend", c.bend);
        add(p + "bendRangeCents", c.bendRangeCents);
        for (size_t i = 0; i < c.scale.size(); ++i)
            add(p + "scale " + std::to_string(i), c.scale[i]);
        add(p + "portamentoTime", c.portamentoTime);
        add(p + "portamentoFrom", c.portamentoFrom);
        add(p + "drumSetup", c.drumSetup);
        addDrums(p + "drum ", partDrums_[size_t(ch)]);
    }
    for (size_t setup = 0; setup < xgSetups_.size(); ++setup)
        addDrums("xgSetup " + std::to_string(setup) + " drum ", xgSetups_[setup]);
    return out;
}

}  // namespace qvt
