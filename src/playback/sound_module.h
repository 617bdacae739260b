#pragma once

#include <fluidsynth.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module_effects.h"
#include "module_messages.h"
#include "preset_map.h"
#include "qvt/core/midi_file.h"

namespace qvt {

// FluidSynth played as the General MIDI module a song was written for. Songs of the GS and XG
// families and of GM2 set their module up with system exclusive messages and bank selects that
// FluidSynth alone ignores or reads differently: mode resets, drum kits on any channel, master
// volume and tuning. This class keeps the module's state and drives the synth by hand: the
// channel's type, the SoundFont bank of every program change, the gain, the fine tuning
// generator, the keys of a transposed channel, the reverb and chorus.
//
// Every mode starts as a module does at power-on and after each reset: reverb send 40 and chorus
// send 0 on every part, reverb and chorus of the module's default type (ModuleEffects). The
// default mode too: the songs that play in it were written on a module that had just been
// switched on. A part's parameters set by system exclusive (tone, level, pan, sends) are its
// controllers', so a later controller changes them and the other way round; a part may listen
// to another channel than its own, or to none, and a channel's messages reach every part that
// listens to it.
//
// A part's tone edits (vibrato rate, depth and delay, cutoff, resonance, attack, decay and
// release, relative to the tone) are one value each, whether set by NRPN (GS, XG and the default
// mode), by the sound controllers (71 to 74 in XG, 71 to 78 in GM2) or by a GS or XG part
// message; they move FluidSynth's per-channel generator offsets, which reach playing notes too.
// GM2 adds the cents of a bend range and the modulation's depth range; GS scale tuning retunes
// the notes of the octave one by one; GS and XG parts may play one note at a time.
//
// Modes: the default mode (no reset message seen) reads bank selects as FluidSynth does, so
// that songs using none of this play the presets FluidSynth plays, and takes GM2's rhythm
// and melody banks (MSB 120 and 121) as well. GM ignores bank selects; GM2 takes 120 and 121;
// GS takes MSB as the variation bank and turns parts into rhythm parts by message; XG takes LSB
// as the variation bank and MSB 126 and 127 as drum kits.
//
// A tone or kit the loaded SoundFonts lack plays as the module's would (resolveTone(),
// resolveKit()): GS variations and kits fall back to their sub-capital, then their capital tone
// or the Standard kit, XG's and GM2's to bank 0; FluidSynth is sent the bank and program chosen.
//
// Runs on the audio thread: no allocation, no lock of its own. Channels 17 to 32 are the
// second port's.
class SoundModule {
public:
    // Told of every note played with another preset than its part asks for: a tone or kit the
    // SoundFonts lack; and of the effects' approximations. For qvt check; the audio thread's
    // module has none.
    class Watcher : public ModuleEffects::Watcher {
    public:
        virtual ~Watcher() = default;
        // `bank` 128: the drum kit `program`.
        virtual void fellBack(int bank, int program, const PresetChoice& played) = 0;
    };

    // The synth must have no more than 32 MIDI channels.
    explicit SoundModule(fluid_synth_t* synth);

    // Back to the default mode: the synth reset, every voice cut, master volume and tuning
    // normal, channel 10 of each port a rhythm part.
    void reset();
    // A channel message or complete system exclusive message of the song.
    //
    // A reset (this one's or a song's) costs the synth much more than any other message, and
    // undoes whatever came before it: it is held back, with the messages after it (up to
    // kHeldMessages of them), until flush(), or until a message does not fit. A reset that comes
    // while one is held takes its place and the messages held are dropped, so that any number
    // of resets in a row, or with a few messages between them, costs one.
    void send(const MidiEvent& event, ByteView payload);
    // Gives the synth the reset held back and the messages after it. Before the synth renders,
    // and before its or the module's state is read.
    void flush() {
        if (resetHeld_) playHeld();
    }
    // Whether anything of the synth's may still sound: nothing once a held reset is given.
    bool sounding() const { return !resetHeld_ && fluid_synth_get_active_voice_count(synth_) > 0; }
    // The presets the synth's SoundFonts hold, once they are loaded; before the module is used
    // on another thread. The constructor takes those loaded already.
    void setPresets(const PresetMap& presets) { presets_ = presets; }
    void setWatcher(Watcher* watcher) {
        watcher_ = watcher;
        effects_.setWatcher(watcher);
    }
    // What the part on `channel` plays now.
    PresetChoice playing(int channel) const { return channel_[size_t(channel)].playing; }
    // What the module holds beyond the synth's own state, each value named ("ch3 bankMsb"), to
    // compare two modules that should be in one state. Leaves out what only notes set (the
    // keys sounding, the last key). Allocates: not for the audio thread.
    std::vector<std::pair<std::string, double>> state() const;

    static constexpr int kMaxChannels = 32;
    // How many messages, and how many bytes of their system exclusive, may wait behind a held
    // reset.
    static constexpr size_t kHeldMessages = 256;
    static constexpr size_t kHeldBytes = 16384;

private:
    enum class Mode { Default, Gm, Gm2, Gs, Xg };

    struct Channel {
        bool drums = false;
        int bankMsb = 0;
        int bankLsb = 0;
        int program = 0;
        bool nrpnSelected = false;  // data entry goes to an NRPN, not an RPN
        float songFineTune = 0;     // cents, from the channel's own RPN 1
        float appliedFineTune = 0;  // what the synth's fine tuning generator holds now
        int keyShift = 0;           // semitones, the part's own
        int rxChannel = -1;         // the song's channel this part plays, -1 for none
        int askedBank = 0;          // the bank the part's tone is asked for in, 128 for kits
        PresetChoice playing;       // what the synth was sent for bank and program
        // The tone's edits (ToneEdit), -64 to 63, and what the synth's generators hold for them.
        std::array<int8_t, kToneEdits> tone{};
        std::array<float, 11> appliedToneGens{};
        int modulation = 0;          // controller 1
        float modulationDepth = 50;  // cents of vibrato at full modulation, GM2's RPN 5
        int bend = 8192;
        int bendRangeCents = 0;          // GM2's cents of the bend range, beyond its semitones
        std::array<int8_t, 12> scale{};  // GS scale tuning: cents of each note from C up
        int portamentoTime = 0;          // controller 5, the module's 0 to 127
        int portamentoFrom = -1;         // the key controller 84 names for the next note
        int lastKey = -1;                // the key the last note-on sounded
        int drumSetup = 0;               // the XG drum set-up a rhythm part plays, -1 for none
    };

    // A rhythm part's edits of each key (DrumEdit), 0 to 127, or -1 where the kit's own holds.
    struct DrumKeys {
        std::array<std::array<int8_t, kDrumEdits>, 128> keys;
        bool edited;  // some key has an edit
    };

    void resetTo(Mode mode);
    void holdReset(Mode mode);
    void playHeld();
    void play(const MidiEvent& event, ByteView payload);
    void startMode(Mode mode);
    void noteOn(int channel, int key, int velocity);
    void noteOff(int channel, int key);
    int playedKey(int channel, int key) const;
    void channelMessage(int channel, const MidiEvent& event);
    void controlChange(int channel, int controller, int value);
    void programChange(int channel, int program);
    void dataEntry(int channel, bool msb);
    void soundController(int channel, int controller, int value);
    void editTone(int channel, ToneEdit edit, int offset);
    void applyTone(int channel);
    void resyncGenerators(int channel);
    void setMono(int channel, bool mono);
    void tuneNewVoices(int channel, int key, float cents);
    void setGlideTime(int channel, int key);
    DrumKeys* drumKeys(int channel, bool drums);
    static void editDrum(DrumKeys& drums, int key, DrumEdit edit, int value);
    static void clearDrumEdits(DrumKeys& drums);
    void editDrumVoices(int channel, int key, const std::array<int8_t, kDrumEdits>& edits);
    void scaleSend(fluid_voice_t* voice, fluid_mod_t* mod, fluid_gen_type gen, float factor);
    void systemExclusive(const ModuleMessage& m, ByteView payload);
    void setDrums(int channel, bool drums);
    void selectPreset(int channel);
    int melodicBank(const Channel& c) const;
    bool subCapitalBanks(const Channel& c) const;
    void applyTuning(int channel);
    void applyTuningToAll();
    void applyGain();
    void setRxChannel(int part, int channel);
    void routeParts();

    fluid_synth_t* synth_;
    int channels_;
    float baseGain_;
    Mode mode_ = Mode::Default;
    double masterVolume_ = 1.0;
    double masterFineTune_ = 0;    // cents
    double masterCoarseTune_ = 0;  // semitones
    double keyShift_ = 0;          // semitones
    double moduleTune_ = 0;        // cents
    float appliedGain_;
    std::array<Channel, kMaxChannels> channel_{};
    // The key each key of a channel sounds as: itself, or transposed when it was played.
    std::array<std::array<int8_t, 128>, kMaxChannels> playedKeys_{};
    // For each of the song's channels, the parts that play it.
    std::array<std::array<int8_t, kMaxChannels>, kMaxChannels> listeners_{};
    std::array<int8_t, kMaxChannels> listenerCount_{};
    // The rhythm parts' key edits: each part's own, and in XG the drum set-ups', which every part
    // that plays one shares.
    std::array<DrumKeys, kMaxChannels> partDrums_{};
    std::array<DrumKeys, 4> xgSetups_{};
    ModuleEffects effects_;
    PresetMap presets_;
    Watcher* watcher_ = nullptr;
    // The send modulators the voices of an edited key take, scaled.
    std::unique_ptr<fluid_mod_t, void (*)(fluid_mod_t*)> reverbMod_;
    std::unique_ptr<fluid_mod_t, void (*)(fluid_mod_t*)> chorusMod_;
    // The synth's voices, listed to find those a note-on has just started.
    std::array<fluid_voice_t*, 1024> voices_{};
    // A reset held back, and the messages after it (system exclusive with its bytes).
    bool resetHeld_ = false;
    Mode heldMode_ = Mode::Default;
    std::array<MidiEvent, kHeldMessages> held_{};
    std::array<size_t, kHeldMessages> heldLengths_{};  // of each one's bytes, in turn
    size_t heldCount_ = 0;
    std::array<uint8_t, kHeldBytes> heldBytes_{};
    size_t heldBytesUsed_ = 0;
};

}  // namespace qvt
