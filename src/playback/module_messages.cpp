#include "module_messages.h"

#include <algorithm>
#include <iterator>

#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

using Kind = ModuleMessage::Kind;

constexpr uint8_t kUniversalNonRealTime = 0x7E;
constexpr uint8_t kUniversalRealTime = 0x7F;
constexpr uint8_t kRoland = 0x41;
constexpr uint8_t kYamaha = 0x43;
constexpr uint8_t kEnd = 0xF7;

ModuleMessage message(Kind kind, double value = 0) {
    ModuleMessage m;
    m.kind = kind;
    m.value = value;
    return m;
}

ModuleMessage rhythmPart(int channel, bool drums) {
    ModuleMessage m;
    m.kind = Kind::RhythmPart;
    m.channel = channel;
    m.drums = drums;
    return m;
}

ModuleMessage partMessage(Kind kind, int channel, double value) {
    ModuleMessage m;
    m.kind = kind;
    m.channel = channel;
    m.value = value;
    return m;
}

ModuleMessage partControl(int channel, int controller, int value) {
    ModuleMessage m = partMessage(Kind::PartControl, channel, value);
    m.controller = controller;
    return m;
}

ModuleMessage partTone(int channel, int bank, int program) {
    ModuleMessage m = partMessage(Kind::PartTone, channel, bank);
    m.program = program;
    return m;
}

ModuleMessage effect(Kind kind, int parameter, int value, int variation = -1) {
    ModuleMessage m = message(kind, value);
    m.parameter = parameter;
    m.program = variation;
    return m;
}

ModuleMessage toneEdit(int channel, ToneEdit edit, int value) {
    ModuleMessage m = partMessage(Kind::PartToneEdit, channel, value - 64);
    m.parameter = int(edit);
    return m;
}

// GS part parameters 30 to 37 and XG's 15 to 1C, in their orders.
constexpr ToneEdit kGsToneEdits[] = {
    ToneEdit::VibratoRate, ToneEdit::VibratoDepth, ToneEdit::Cutoff,  ToneEdit::Resonance,
    ToneEdit::Attack,      ToneEdit::Decay,        ToneEdit::Release, ToneEdit::VibratoDelay};
constexpr ToneEdit kXgToneEdits[] = {
    ToneEdit::VibratoRate, ToneEdit::VibratoDepth, ToneEdit::VibratoDelay, ToneEdit::Cutoff,
    ToneEdit::Resonance,   ToneEdit::Attack,       ToneEdit::Decay,        ToneEdit::Release};

// A part's pan of 0 is random on the module: heard here from the centre.
int partPan(int value) {
    return value == 0 ? 64 : value;
}

// A 14-bit value sent least significant byte first.
int lsbFirst(const uint8_t* p) {
    return p[0] | p[1] << 7;
}

// Four bytes of four bits each, most significant first; -1 when a byte holds more than four.
int nibbles(const uint8_t* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0xF0) return -1;
    return p[0] << 12 | p[1] << 8 | p[2] << 4 | p[3];
}

// A master tune of four nibbles, 0x400 the centre, in tenths of a cent, held to the module's
// range; none when the bytes are not nibbles.
ModuleMessage masterTune(const uint8_t* data, int lowest, int highest) {
    const int value = nibbles(data);
    if (value < 0) return {};
    return message(Kind::ModuleTune, (std::clamp(value, lowest, highest) - 0x400) / 10.0);
}

// Key shifts and coarse tunings are sent as 40 (-24) to 58 (+24); beyond, the module holds them
// there.
double keyShift(int value) {
    return std::clamp(value, 0x28, 0x58) - 64;
}

// F0 7E dev 09 nn F7 and F0 7F dev 04 nn lsb msb F7.
ModuleMessage universal(ByteView m) {
    if (m[0] == kUniversalNonRealTime && m.size() == 5 && m[2] == 0x09) {
        switch (m[3]) {
            case 0x01:
                return message(Kind::GmOn);
            case 0x02:
                return message(Kind::GmOff);
            case 0x03:
                return message(Kind::Gm2On);
            default:
                return {};
        }
    }
    if (m[0] == kUniversalRealTime && m.size() == 7 && m[2] == 0x04) {
        const int value = lsbFirst(m.data() + 4);
        switch (m[3]) {
            case 0x01:
                return message(Kind::MasterVolume, value / 16383.0);
            case 0x03:
                return message(Kind::MasterFineTune, (value - 8192) * 100.0 / 8192.0);
            case 0x04:
                return message(Kind::MasterCoarseTune, keyShift(m[5]));
            default:
                return {};
        }
    }
    return {};
}

// The channel of GS part address 1x: part 10 comes first, as x = 0.
int gsPartChannel(int x) {
    if (x == 0) return 9;
    return x <= 9 ? x - 1 : x;
}

// The parameters of GS part address 40 1x or 50 1x, on synth channel `channel` of the port whose
// channels start at `base`.
ModuleMessage gsPart(int channel, int base, int parameter, const uint8_t* data, size_t length) {
    const int v = data[0];
    if (parameter == 0x00 && length == 2) return partTone(channel, v, data[1]);
    if (length != 1) return {};
    switch (parameter) {
        case 0x00:
            return partControl(channel, midi::cc::kBankMsb, v);
        case 0x01:
            return partTone(channel, -1, v);
        case 0x02:  // 0 to 15, or 16: off
            return partMessage(Kind::PartRxChannel, channel, v < 16 ? base + v : -1);
        case 0x13:  // 0 mono, 1 poly
            return v <= 1 ? partMessage(Kind::PartMono, channel, v == 0) : ModuleMessage{};
        case 0x16:
            return partMessage(Kind::PartKeyShift, channel, keyShift(v));
        case 0x19:
            return partControl(channel, midi::cc::kVolume, v);
        case 0x1C:
            return partControl(channel, midi::cc::kPan, partPan(v));
        case 0x21:
            return partControl(channel, midi::cc::kChorusSend, v);
        case 0x22:
            return partControl(channel, midi::cc::kReverbSend, v);
        default:
            if (parameter >= 0x30 && parameter <= 0x37)
                return toneEdit(channel, kGsToneEdits[parameter - 0x30], v);
            return {};
    }
}

// F0 41 dev 42 12 a1 a2 a3 data... sum F7 (data set one).
ModuleMessage gs(ByteView m, int port) {
    if (m.size() < 10 || m[2] != 0x42 || m[3] != 0x12) return {};
    const uint8_t* address = m.data() + 4;
    const uint8_t* data = m.data() + 7;
    // The checksum, before F7, goes unchecked: a wrong one must not cost a song its set-up.
    const size_t length = m.size() - 9;
    const int a = address[0] << 16 | address[1] << 8 | address[2];
    if (a == 0x40007F || a == 0x00007F) return message(Kind::GsReset);
    if (a == 0x400004 && length == 1) return message(Kind::MasterVolume, data[0] / 127.0);
    if (a == 0x400005 && length == 1) return message(Kind::MasterKeyShift, keyShift(data[0]));
    // -100.0 to +100.0 cents.
    if (a == 0x400000 && length == 4) return masterTune(data, 0x018, 0x7E8);
    if (a >= 0x400130 && a <= 0x400137 && length == 1)
        return effect(Kind::GsReverb, address[2], data[0]);
    if (a >= 0x400138 && a <= 0x40013E && length == 1)
        return effect(Kind::GsChorus, address[2], data[0]);
    if ((address[0] == 0x40 || address[0] == 0x50) && (address[1] & 0xF0) == 0x10) {
        const int base = address[0] == 0x50 ? 16 : port * 16;
        const int channel = base + gsPartChannel(address[1] & 15);
        // Use for rhythm part: 0 off, 1 and 2 the two drum maps.
        if (address[2] == 0x15 && length == 1 && data[0] <= 2)
            return rhythmPart(channel, data[0] != 0);
        // Scale tuning, C at 40 to B at 4B, 64 for none, any run of notes in one message.
        if (address[2] >= 0x40 && address[2] <= 0x4B && length >= 1 &&
            address[2] + length <= 0x4C) {
            ModuleMessage t = partMessage(Kind::PartScaleTuning, channel, 0);
            t.parameter = address[2] - 0x40;
            t.program = int(length);
            for (size_t i = 0; i < length; ++i) t.scale[i] = int8_t(data[i] - 64);
            return t;
        }
        return gsPart(channel, base, address[2], data, length);
    }
    return {};
}

// The parameters of XG multi part address 08 nn, on synth channel `channel` of the port whose
// channels start at `base`.
ModuleMessage xgPart(int channel, int base, int parameter, const uint8_t* data, size_t length) {
    if (length != 1) return {};
    const int v = data[0];
    switch (parameter) {
        case 0x01:
            return partControl(channel, midi::cc::kBankMsb, v);
        case 0x02:
            return partControl(channel, midi::cc::kBankLsb, v);
        case 0x03:
            return partTone(channel, -1, v);
        case 0x04:  // 0 to 15 from `base` on, 16 to 31 the second port's channels, 7F off
            if (v < 16) return partMessage(Kind::PartRxChannel, channel, base + v);
            return partMessage(Kind::PartRxChannel, channel, v < 32 ? v : -1);
        case 0x05:  // 0 single, 1 poly
            return v <= 1 ? partMessage(Kind::PartMono, channel, v == 0) : ModuleMessage{};
        case 0x08:
            return partMessage(Kind::PartKeyShift, channel, keyShift(v));
        case 0x0B:
            return partControl(channel, midi::cc::kVolume, v);
        case 0x0E:
            return partControl(channel, midi::cc::kPan, partPan(v));
        case 0x12:
            return partControl(channel, midi::cc::kChorusSend, v);
        case 0x13:
            return partControl(channel, midi::cc::kReverbSend, v);
        default:
            if (parameter >= 0x15 && parameter <= 0x1C)
                return toneEdit(channel, kXgToneEdits[parameter - 0x15], v);
            return {};
    }
}

// The parameters 00 to 0F of an XG drum set-up's key, as edits; -1 where the synth plays none
// (alternate group, variation send, key assign, note off and on).
constexpr int8_t kXgDrumSetup[] = {int8_t(DrumEdit::Pitch),
                                   int8_t(DrumEdit::FinePitch),
                                   int8_t(DrumEdit::Level),
                                   -1,
                                   int8_t(DrumEdit::Pan),
                                   int8_t(DrumEdit::Reverb),
                                   int8_t(DrumEdit::Chorus),
                                   -1,
                                   -1,
                                   -1,
                                   -1,
                                   int8_t(DrumEdit::Cutoff),
                                   int8_t(DrumEdit::Resonance),
                                   int8_t(DrumEdit::Attack),
                                   int8_t(DrumEdit::Decay1),
                                   int8_t(DrumEdit::Decay2)};

// F0 43 1n 4C a1 a2 a3 data... F7 (parameter change).
ModuleMessage xg(ByteView m, int port) {
    if (m.size() < 8 || (m[1] & 0xF0) != 0x10 || m[2] != 0x4C) return {};
    const uint8_t* address = m.data() + 3;
    const uint8_t* data = m.data() + 6;
    const size_t length = m.size() - 7;
    const int a = address[0] << 16 | address[1] << 8 | address[2];
    if (a == 0x00007E || a == 0x00007F) return message(Kind::XgOn);
    if (a == 0x000004 && length == 1) return message(Kind::MasterVolume, data[0] / 127.0);
    if (a == 0x000006 && length == 1) return message(Kind::MasterKeyShift, keyShift(data[0]));
    // -102.4 to +102.3 cents.
    if (a == 0x000000 && length == 4) return masterTune(data, 0x000, 0x7FF);
    // Effect types come as two bytes (type and variation) or one.
    if (a == 0x020100 || a == 0x020120) {
        if (length != 1 && length != 2) return {};
        return effect(a == 0x020100 ? Kind::XgReverb : Kind::XgChorus, address[2], data[0],
                      length == 2 ? data[1] : 0);
    }
    if (a > 0x020100 && a <= 0x02010C && length == 1)
        return effect(Kind::XgReverb, address[2], data[0]);
    if (a > 0x020120 && a <= 0x02012C && length == 1)
        return effect(Kind::XgChorus, address[2], data[0]);
    if ((a == 0x020140 || a == 0x030000) && (length == 1 || length == 2))
        return message(a == 0x020140 ? Kind::XgVariation : Kind::XgInsertion, data[0]);
    // Drum set-ups 1 to 4, 3n rr pp.
    if (address[0] >= 0x30 && address[0] <= 0x33 && length == 1) {
        if (address[2] >= std::size(kXgDrumSetup) || kXgDrumSetup[address[2]] < 0) return {};
        ModuleMessage d =
            effect(Kind::XgDrumKey, kXgDrumSetup[address[2]], data[0], address[0] - 0x30);
        d.key = address[1];
        return d;
    }
    if (address[0] == 0x08 && address[1] < 32) {
        const int part = address[1];
        const int channel = part < 16 ? port * 16 + part : part;
        // Part mode: 0 normal, 1 to 5 drums.
        if (address[2] == 0x07 && length == 1 && data[0] <= 5) {
            ModuleMessage m = rhythmPart(channel, data[0] != 0);
            m.value = data[0];
            return m;
        }
        // A part of the first 16 takes channels 0 to 15 on the port the message came by; parts 17
        // to 32 name the first port's channels as 0 to 15, the second's as 16 to 31.
        return xgPart(channel, part < 16 ? port * 16 : 0, address[2], data, length);
    }
    return {};
}

}  // namespace

ModuleMessage decodeModuleMessage(ByteView payload, int port) {
    if (payload.size() < 4 || payload.back() != kEnd) return {};
    for (size_t i = 0; i + 1 < payload.size(); ++i)
        if (payload[i] & 0x80) return {};
    switch (payload[0]) {
        case kUniversalNonRealTime:
        case kUniversalRealTime:
            return universal(payload);
        case kRoland:
            return gs(payload, port);
        case kYamaha:
            return xg(payload, port);
        default:
            return {};
    }
}

}  // namespace qvt
