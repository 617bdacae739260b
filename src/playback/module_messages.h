#pragma once

#include <array>
#include <cstdint>

#include "qvt/core/midi_file.h"

// The system exclusive messages by which songs set up the General MIDI module they were written
// for: the mode resets of GM, GM2 and the GS and XG families, master volume and tuning, parts
// turned into rhythm parts, the parts' own parameters and the effects' set-up. Decoded here,
// played by SoundModule.
namespace qvt {

// What a part's tone edits change: the same parameters whether set by NRPN, by a sound
// controller or by system exclusive.
enum class ToneEdit : uint8_t {
    VibratoRate,
    VibratoDepth,
    VibratoDelay,
    Cutoff,
    Resonance,
    Attack,
    Decay,
    Release,
};
constexpr int kToneEdits = 8;

// What a rhythm part's edits of one key change, each 0 to 127, whether set by NRPN or by an XG
// drum set-up message: its pitch in semitones and in cents from 64, level, pan, sends, and
// relative to the kit's own from 64, the filter's cutoff and resonance and the envelope's attack
// rate and two decay rates (the second the sound's fall after its note-off).
enum class DrumEdit : uint8_t {
    Pitch,
    Level,
    Pan,
    Reverb,
    Chorus,
    FinePitch,
    Cutoff,
    Resonance,
    Attack,
    Decay1,
    Decay2,
};
constexpr int kDrumEdits = 11;

struct ModuleMessage {
    enum class Kind : uint8_t {
        None,              // anything else: not a module message we act on
        GmOn,              // General MIDI System On
        Gm2On,             // General MIDI 2 System On
        GmOff,             // General MIDI System Off: back to the module's own mode
        GsReset,           // GS Reset, or a GS system mode set
        XgOn,              // XG System On, or XG All Parameter Reset
        MasterVolume,      // `value`: 0 to 1, a linear factor
        MasterFineTune,    // universal master fine tuning, `value` in cents
        MasterCoarseTune,  // universal master coarse tuning, `value` in semitones
        MasterKeyShift,    // GS master key shift or XG transpose, `value` in semitones
        ModuleTune,        // GS or XG master tune, `value` in cents
        RhythmPart,        // `channel` becomes a rhythm part (`drums`) or a melodic one; XG's
                           // part mode in `value` (1 to 5)
        // The parameters of the part on synth channel `channel`:
        PartControl,      // the same as controller `controller` set to `value` (level, pan, sends,
                          // XG's bank selects)
        PartTone,         // GS tone number: bank `value` (as controller 0) and program `program`;
                          // XG program number: `program` alone, `value` -1
        PartRxChannel,    // listens to synth channel `value`, or to none when -1
        PartKeyShift,     // keys moved by `value` semitones
        PartToneEdit,     // the tone's `parameter` (a ToneEdit) moved by `value`, -64 to 63
        PartMono,         // plays one note at a time when `value` is 1, chords when 0
        PartScaleTuning,  // notes `parameter` (0 for C) to `parameter` + `program` - 1 of the
                          // octave tuned by `scale`'s cents
        XgDrumKey,        // XG drum set-up `program` (0 to 3): key `key`'s `parameter` (a DrumEdit)
                          // set to `value`
        // Effects: `parameter` is the address's last byte, `value` its data (XG's types:
        // `value` the type, `program` its variation).
        GsReverb,  // 40 01 30 to 37
        GsChorus,  // 40 01 38 to 3E
        XgReverb,  // 02 01 00 to 0C
        XgChorus,  // 02 01 20 to 2C
        // XG effects FluidSynth has no unit for, `value` their type's MSB (0: no effect):
        XgVariation,  // 02 01 40
        XgInsertion,  // 03 00 00
    };
    Kind kind = Kind::None;
    int channel = -1;  // RhythmPart and the part's parameters: 0 to 31
    bool drums = false;
    double value = 0;
    int controller = -1;
    int program = -1;
    int parameter = -1;
    int key = -1;
    std::array<int8_t, 12> scale{};
};

// Decodes a complete system exclusive message: `payload` is what follows F0, ending with F7. The
// device number is not checked: a song's messages are meant for whatever module plays it. Nor is
// a GS message's checksum: one with a wrong sum is applied as if it were right, which the songs
// that carry wrong sums need. Parts named by a GS or XG message are taken on `port` (0 or 1), as
// a module on that port would; the GS addresses of the second block of 16 parts name port 1 from
// either port.
ModuleMessage decodeModuleMessage(ByteView payload, int port = 0);

}  // namespace qvt
