#include "chase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "midi_constants.h"

namespace qvt {

namespace {

constexpr int kChannels = 32;
constexpr int kNone = -1;

struct ChannelState {
    std::array<int, 128> controller;  // index of the last event setting each controller
    int program = kNone;
    int programBankMsb = kNone;  // the bank in force when that program was chosen
    int programBankLsb = kNone;
    int bend = kNone;
    int pressure = kNone;
    int bankMsb = kNone;  // values, not indices
    int bankLsb = kNone;
    bool nrpn = false;  // which kind of parameter the last selection chose
    int rpnMsb = 127, rpnLsb = 127, nrpnMsb = 127, nrpnLsb = 127;
    bool selected = false;
    ChannelState() { controller.fill(kNone); }
};

// One kept message, with what must be sent right before it.
struct Kept {
    int index;
    enum class Before : uint8_t { Nothing, Bank, Parameter } before = Before::Nothing;
    int a = 0, b = 0;  // bank MSB/LSB (kNone: not sent), or parameter MSB/LSB
    bool nrpn = false;
};

MidiEvent controlChange(int channel, int controller, int value) {
    MidiEvent e;
    e.status = uint8_t(midi::kControlChange | (channel & 0x0F));
    e.port = uint64_t(channel >> 4);
    e.data1 = uint8_t(controller);
    e.data2 = uint8_t(value);
    return e;
}

int channelOf(const MidiEvent& e) {
    return int(e.port) * 16 + midi::channelOf(e.status);
}

}  // namespace

size_t firstEventAt(const MidiSong& song, int64_t timeUs) {
    const auto it =
        std::lower_bound(song.events.begin(), song.events.end(), timeUs,
                         [](const MidiEvent& e, int64_t t) { return int64_t(e.timeUs) < t; });
    return size_t(it - song.events.begin());
}

std::shared_ptr<const MidiSong> makeChase(const MidiSong& song, int64_t timeUs) {
    const size_t end = firstEventAt(song, timeUs);
    std::vector<ChannelState> channels(kChannels);
    std::vector<Kept> kept;
    // The last data entry (MSB and LSB apart) of each parameter: channel, kind, number, byte.
    std::map<uint32_t, Kept> entries;

    for (size_t i = 0; i < end; ++i) {
        const MidiEvent& e = song.events[i];
        if (e.kind == MidiEvent::Kind::SysEx) {
            kept.push_back({int(i)});
            continue;
        }
        if (e.kind != MidiEvent::Kind::Channel) continue;
        ChannelState& c = channels[size_t(channelOf(e))];
        switch (midi::messageType(e.status)) {
            case midi::kProgramChange:
                c.program = int(i);
                c.programBankMsb = c.bankMsb;
                c.programBankLsb = c.bankLsb;
                break;
            case midi::kChannelPressure:
                c.pressure = int(i);
                break;
            case midi::kPitchBend:
                c.bend = int(i);
                break;
            case midi::kControlChange:
                switch (e.data1) {
                    case midi::cc::kBankMsb:
                        c.bankMsb = e.data2;
                        c.controller[e.data1] = int(i);
                        break;
                    case midi::cc::kBankLsb:
                        c.bankLsb = e.data2;
                        c.controller[e.data1] = int(i);
                        break;
                    case midi::cc::kNrpnMsb:
                        c.nrpnMsb = e.data2;
                        c.nrpn = c.selected = true;
                        break;
                    case midi::cc::kNrpnLsb:
                        c.nrpnLsb = e.data2;
                        c.nrpn = c.selected = true;
                        break;
                    case midi::cc::kRpnMsb:
                        c.rpnMsb = e.data2;
                        c.nrpn = false;
                        c.selected = true;
                        break;
                    case midi::cc::kRpnLsb:
                        c.rpnLsb = e.data2;
                        c.nrpn = false;
                        c.selected = true;
                        break;
                    case midi::cc::kDataEntryMsb:
                    case midi::cc::kDataEntryLsb:
                    case midi::cc::kDataIncrement:
                    case midi::cc::kDataDecrement: {
                        const int msb = c.nrpn ? c.nrpnMsb : c.rpnMsb;
                        const int lsb = c.nrpn ? c.nrpnLsb : c.rpnLsb;
                        Kept k{int(i), Kept::Before::Parameter, msb, lsb, c.nrpn};
                        if (e.data1 == midi::cc::kDataIncrement ||
                            e.data1 == midi::cc::kDataDecrement) {
                            kept.push_back(k);  // steps add up: every one counts
                        } else {
                            const uint32_t key = uint32_t(channelOf(e)) << 24 |
                                                 uint32_t(c.nrpn) << 23 | uint32_t(msb) << 16 |
                                                 uint32_t(lsb) << 8 | e.data1;
                            entries[key] = k;
                        }
                        break;
                    }
                    default:
                        // Sound off, notes off and the mode messages end notes: nothing to keep.
                        if (e.data1 < midi::cc::kAllSoundOff ||
                            e.data1 == midi::cc::kResetAllControllers)
                            c.controller[e.data1] = int(i);
                        break;
                }
                break;
            default:
                break;  // notes and key pressure
        }
    }

    for (const ChannelState& c : channels) {
        for (int index : c.controller)
            if (index != kNone) kept.push_back({index});
        if (c.program != kNone)
            kept.push_back({c.program, Kept::Before::Bank, c.programBankMsb, c.programBankLsb});
        if (c.bend != kNone) kept.push_back({c.bend});
        if (c.pressure != kNone) kept.push_back({c.pressure});
    }
    for (const auto& entry : entries) kept.push_back(entry.second);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& x, const Kept& y) { return x.index < y.index; });

    auto chase = std::make_shared<MidiSong>();
    chase->format = song.format;
    chase->division = song.division;
    chase->events.reserve(kept.size() + 2 * kChannels);
    for (const Kept& k : kept) {
        MidiEvent e = song.events[size_t(k.index)];
        const int channel = channelOf(e);
        if (k.before == Kept::Before::Bank) {
            if (k.a != kNone)
                chase->events.push_back(controlChange(channel, midi::cc::kBankMsb, k.a));
            if (k.b != kNone)
                chase->events.push_back(controlChange(channel, midi::cc::kBankLsb, k.b));
        } else if (k.before == Kept::Before::Parameter) {
            chase->events.push_back(
                controlChange(channel, k.nrpn ? midi::cc::kNrpnMsb : midi::cc::kRpnMsb, k.a));
            chase->events.push_back(
                controlChange(channel, k.nrpn ? midi::cc::kNrpnLsb : midi::cc::kRpnLsb, k.b));
        }
        if (e.kind == MidiEvent::Kind::SysEx) {
            const ByteView bytes = song.payload(e);
            const uint32_t length = uint32_t(bytes.size());
            e.payloadAt = uint32_t(chase->payloads.size());
            chase->payloads.resize(chase->payloads.size() + sizeof length + length);
            std::memcpy(chase->payloads.data() + e.payloadAt, &length, sizeof length);
            if (length)
                std::memcpy(chase->payloads.data() + e.payloadAt + sizeof length, bytes.data(),
                            length);
        }
        e.timeUs = 0;
        e.tick = 0;
        chase->events.push_back(e);
    }
    // The parameter selected last, for data entries after the target.
    for (int channel = 0; channel < kChannels; ++channel) {
        const ChannelState& c = channels[size_t(channel)];
        if (!c.selected) continue;
        if (c.nrpn) {
            chase->events.push_back(controlChange(channel, midi::cc::kNrpnMsb, c.nrpnMsb));
            chase->events.push_back(controlChange(channel, midi::cc::kNrpnLsb, c.nrpnLsb));
        } else {
            chase->events.push_back(controlChange(channel, midi::cc::kRpnMsb, c.rpnMsb));
            chase->events.push_back(controlChange(channel, midi::cc::kRpnLsb, c.rpnLsb));
        }
    }
    return chase;
}

}  // namespace qvt
