#include "sound_module.h"

#include <algorithm>

#include "module_messages.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

constexpr int kDrumBank = PresetMap::kDrumBank;
constexpr int kRhythmChannel = 9;

constexpr int kRpnFineTune = 1;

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

// FluidSynth's reverb send gives 20 % at controller 91 = 127, a module's its full reverb: the
// send made full scale, so that the reverb's level alone sets how wet a part sounds.
void fullScaleReverbSend(fluid_synth_t* synth) {
    fluid_mod_t* mod = new_fluid_mod();
    if (!mod) return;
    fluid_mod_set_source1(
        mod, midi::cc::kReverbSend,
        FLUID_MOD_CC | FLUID_MOD_UNIPOLAR | FLUID_MOD_LINEAR | FLUID_MOD_POSITIVE);
    fluid_mod_set_source2(mod, 0, 0);
    fluid_mod_set_dest(mod, GEN_REVERBSEND);
    fluid_mod_set_amount(mod, 1000);
    fluid_synth_add_default_mod(synth, mod, FLUID_SYNTH_OVERWRITE);
    delete_fluid_mod(mod);
}

}  // namespace

SoundModule::SoundModule(fluid_synth_t* synth)
    : synth_(synth),
      channels_(std::min(fluid_synth_count_midi_channels(synth), kMaxChannels)),
      baseGain_(settingsGain(synth)),
      appliedGain_(fluid_synth_get_gain(synth)),
      presets_(PresetMap::of(synth)) {
    fullScaleReverbSend(synth);
    startMode(Mode::Default);
}

void SoundModule::reset() {
    resetTo(Mode::Default);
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
        if (event.status == midi::kSysEx && payload.size() >= 2 &&
            payload.back() == midi::kSysExContinuation)
            systemExclusive(event, payload);
        return;
    }
    if (event.kind != MidiEvent::Kind::Channel) return;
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
        case midi::kPitchBend:
            fluid_synth_pitch_bend(synth_, ch, event.data1 | (event.data2 << 7));
            break;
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
    fluid_synth_noteon(synth_, ch, played, velocity);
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
    fluid_synth_cc(synth_, ch, controller, value);
    Channel& c = channel_[size_t(ch)];
    switch (controller) {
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
        case midi::cc::kResetAllControllers:
            c.nrpnSelected = false;
            break;
        case midi::cc::kDataEntryMsb: {
            int rpnMsb = 0, rpnLsb = 0, lsb = 0;
            if (c.nrpnSelected ||
                fluid_synth_get_cc(synth_, ch, midi::cc::kRpnMsb, &rpnMsb) != FLUID_OK ||
                rpnMsb != 0 ||
                fluid_synth_get_cc(synth_, ch, midi::cc::kRpnLsb, &rpnLsb) != FLUID_OK)
                break;
            // The synth has just set its fine tuning generator to the channel's own value; the
            // master fine tuning goes on top of it.
            if (rpnLsb == kRpnFineTune) {
                fluid_synth_get_cc(synth_, ch, midi::cc::kDataEntryLsb, &lsb);
                c.songFineTune = float((value << 7) + lsb - 8192) * (100.0f / 8192.0f);
                c.appliedFineTune = c.songFineTune;
                applyTuning(ch);
            }
            break;
        }
        default:
            break;
    }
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

// Master fine tuning moves melodic channels only: drum kits keep their pitch.
void SoundModule::applyTuning(int ch) {
    Channel& c = channel_[size_t(ch)];
    const float fine = c.songFineTune + (c.drums ? 0.0f : float(masterFineTune_ + moduleTune_));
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

void SoundModule::systemExclusive(const MidiEvent& event, ByteView payload) {
    using Kind = ModuleMessage::Kind;
    const ModuleMessage m = decodeModuleMessage(payload, int(event.port));
    switch (m.kind) {
        case Kind::None:
            // Whatever FluidSynth knows itself (the MIDI tuning standard); it wants the
            // message without F0 and F7.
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
            if (m.channel < channels_ && m.drums != channel_[size_t(m.channel)].drums)
                setDrums(m.channel, m.drums);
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

}  // namespace qvt
