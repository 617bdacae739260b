#include "chase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "qvt/core/midi_constants.h"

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

// What a controller leaves that the chase must keep.
enum class Keeps : uint8_t {
    LastValue,   // its last value
    Bank,        // its last value, and the bank a later program is chosen from
    RpnSelect,   // which registered parameter later data entries go to
    NrpnSelect,  // which non-registered parameter later data entries go to
    DataEntry,   // the last entry of each parameter, with the parameter selected before it
    DataStep,    // every increment and decrement: steps add up
    EndsNotes,   // sound off, notes off and the mode messages: nothing to keep
};

constexpr std::array<Keeps, 128> makeControllerTable() {
    std::array<Keeps, 128> table{};
    for (Keeps& keeps : table) keeps = Keeps::LastValue;
    table[midi::cc::kBankMsb] = table[midi::cc::kBankLsb] = Keeps::Bank;
    table[midi::cc::kRpnMsb] = table[midi::cc::kRpnLsb] = Keeps::RpnSelect;
    table[midi::cc::kNrpnMsb] = table[midi::cc::kNrpnLsb] = Keeps::NrpnSelect;
    table[midi::cc::kDataEntryMsb] = table[midi::cc::kDataEntryLsb] = Keeps::DataEntry;
    table[midi::cc::kDataIncrement] = table[midi::cc::kDataDecrement] = Keeps::DataStep;
    for (size_t number = midi::cc::kAllSoundOff; number < table.size(); ++number)
        table[number] = Keeps::EndsNotes;
    table[midi::cc::kResetAllControllers] = Keeps::LastValue;
    return table;
}

constexpr std::array<Keeps, 128> kControllers = makeControllerTable();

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

// The last data entry (MSB and LSB apart) of each parameter, by channel, kind, number and byte.
using Entries = std::map<uint32_t, Kept>;

// A data entry or step, to be sent after the parameter it went to.
Kept dataOf(const ChannelState& c, int index) {
    return c.nrpn ? Kept{index, Kept::Before::Parameter, c.nrpnMsb, c.nrpnLsb, true}
                  : Kept{index, Kept::Before::Parameter, c.rpnMsb, c.rpnLsb, false};
}

// Notes what the control change `e`, the song's event `index`, leaves on its channel.
void keep(ChannelState& c, int channel, const MidiEvent& e, int index, std::vector<Kept>& kept,
          Entries& entries) {
    switch (kControllers[e.data1]) {
        case Keeps::LastValue:
            c.controller[e.data1] = index;
            break;
        case Keeps::Bank:
            (e.data1 == midi::cc::kBankMsb ? c.bankMsb : c.bankLsb) = e.data2;
            c.controller[e.data1] = index;
            break;
        case Keeps::RpnSelect:
            (e.data1 == midi::cc::kRpnMsb ? c.rpnMsb : c.rpnLsb) = e.data2;
            c.nrpn = false;
            c.selected = true;
            break;
        case Keeps::NrpnSelect:
            (e.data1 == midi::cc::kNrpnMsb ? c.nrpnMsb : c.nrpnLsb) = e.data2;
            c.nrpn = c.selected = true;
            break;
        case Keeps::DataEntry: {
            const Kept k = dataOf(c, index);
            entries[uint32_t(channel) << 24 | uint32_t(k.nrpn) << 23 | uint32_t(k.a) << 16 |
                    uint32_t(k.b) << 8 | e.data1] = k;
            break;
        }
        case Keeps::DataStep:
            kept.push_back(dataOf(c, index));
            break;
        case Keeps::EndsNotes:
            break;
    }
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
    Entries entries;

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
                keep(c, channelOf(e), e, int(i), kept, entries);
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
