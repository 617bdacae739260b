#include "chase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "module_messages.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

constexpr int kChannels = 32;
constexpr int kNone = -1;
constexpr int kNull = 127;  // a parameter number that selects no parameter

// What a channel's messages have left, as far as later messages read it.
struct ChannelState {
    int bankMsb = kNone;  // values set since the last reset
    int bankLsb = kNone;
    int dataLsb = kNone;  // controller 38
    bool nrpn = false;    // which kind of parameter the last selection chose
    int rpnMsb = kNull, rpnLsb = kNull, nrpnMsb = kNull, nrpnLsb = kNull;
};

// One kept message, with what must be sent right before it so that it does what it did.
struct Kept {
    int index = 0;
    enum class Before : uint8_t { Nothing, Bank, Parameter } before = Before::Nothing;
    int a = kNone, b = kNone;  // bank MSB and LSB, or the parameter's MSB and LSB
    bool nrpn = false;
    int dataLsb = kNone;  // a data entry MSB: controller 38 as it stood then
    bool dropped = false;
};

// What a message sets, so that a later message setting the same leaves the earlier one out.
enum class Slot : uint8_t { Controller, Program, Bend, Pressure, DataEntry, Module };

uint64_t slotKey(Slot slot, int channel, uint64_t rest = 0) {
    return uint64_t(slot) << 56 | uint64_t(uint8_t(channel)) << 48 | rest;
}

// A program chosen from GM2's rhythm or melody bank, or from an XG drum bank, turns the part
// into a rhythm part or back, and a later program from another bank may leave it so: the last
// program from each kind of bank is kept, in their order.
uint64_t bankClass(int bankMsb) {
    switch (bankMsb) {
        case 120:
            return 1;
        case 121:
            return 2;
        case 126:
        case 127:
            return 3;
        default:
            return 0;
    }
}

uint64_t moduleKey(const ModuleMessage& m, int bankMsb) {
    // Every field that tells apart what two messages of one kind set.
    return slotKey(Slot::Module, m.channel,
                   uint64_t(m.kind) << 40 | uint64_t(uint8_t(m.parameter)) << 32 |
                       uint64_t(uint8_t(m.controller)) << 24 | uint64_t(uint8_t(m.key)) << 16 |
                       uint64_t(uint8_t(m.program)) << 8 |
                       (m.kind == ModuleMessage::Kind::PartTone
                            ? uint64_t(m.value >= 0) | bankClass(bankMsb) << 1
                            : 0) |
                       // A part turned into a rhythm part and back chooses its tone again
                       // from its bank: the last of each.
                       uint64_t(m.kind == ModuleMessage::Kind::RhythmPart && m.drums) << 7);
}

bool isReset(ModuleMessage::Kind kind) {
    using Kind = ModuleMessage::Kind;
    return kind == Kind::GmOn || kind == Kind::Gm2On || kind == Kind::GmOff ||
           kind == Kind::GsReset || kind == Kind::XgOn;
}

// What a system exclusive message the module layer does not decode sets, as far as its bytes
// tell: the synth takes the MIDI tuning standard itself, and a sound module on a MIDI output takes
// whatever its maker defined (insertion and variation effects, display, ...). A Roland data set
// or a Yamaha parameter change sets what is at its address, as many bytes as it carries; any
// other message is its own slot.
std::string undecodedSlot(ByteView payload) {
    size_t head = payload.size();
    if (payload.size() >= 8 && payload[0] == 0x41 && payload[3] == 0x12) head = 7;
    if (payload.size() >= 8 && payload[0] == 0x43 && (payload[1] & 0xF0) == 0x10) head = 6;
    std::string slot(payload.begin(), payload.begin() + std::ptrdiff_t(head));
    if (head < payload.size()) slot += std::to_string(payload.size());
    return slot;
}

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

// The walk over the song: what each message leaves, the messages a later one makes of no
// account left out as it goes, so that what is held stays as large as the state it stands for.
class ChaseBuilder {
public:
    explicit ChaseBuilder(const MidiSong& song) : song_(song), channels_(kChannels) {}

    void add(size_t index) {
        const MidiEvent& e = song_.events[index];
        if (e.kind == MidiEvent::Kind::SysEx) {
            systemExclusive(int(index), e);
            return;
        }
        if (e.kind != MidiEvent::Kind::Channel) return;
        const int channel = channelOf(e);
        ChannelState& c = channels_[size_t(channel)];
        switch (midi::messageType(e.status)) {
            case midi::kNoteOn:
                // A note glides from the key controller 84 named, and the key is spent.
                if (e.data2 > 0)
                    forget(slotKey(Slot::Controller, channel, midi::cc::kPortamentoControl));
                break;
            case midi::kProgramChange:
                keep(slotKey(Slot::Program, channel, bankClass(c.bankMsb)),
                     {int(index), Kept::Before::Bank, c.bankMsb, c.bankLsb});
                break;
            case midi::kChannelPressure:
                keep(slotKey(Slot::Pressure, channel), {int(index)});
                break;
            case midi::kPitchBend:
                keep(slotKey(Slot::Bend, channel), {int(index)});
                break;
            case midi::kControlChange:
                controller(int(index), channel, c, e.data1, e.data2);
                break;
            default:
                break;  // note offs and key pressure: the notes' own
        }
    }

    std::shared_ptr<const MidiSong> make() const;

private:
    void controller(int index, int channel, ChannelState& c, int number, int value) {
        switch (number) {
            case midi::cc::kBankMsb:
                c.bankMsb = value;
                break;
            case midi::cc::kBankLsb:
                c.bankLsb = value;
                break;
            case midi::cc::kRpnMsb:
            case midi::cc::kRpnLsb:
                (number == midi::cc::kRpnMsb ? c.rpnMsb : c.rpnLsb) = value;
                c.nrpn = false;
                break;
            case midi::cc::kNrpnMsb:
                // FluidSynth sets the LSB to 0 with it.
                c.nrpnMsb = value;
                c.nrpnLsb = 0;
                c.nrpn = true;
                break;
            case midi::cc::kNrpnLsb:
                c.nrpnLsb = value;
                c.nrpn = true;
                break;
            case midi::cc::kDataEntryMsb:
            case midi::cc::kDataEntryLsb:
                if (dataEntry(index, channel, c, number == midi::cc::kDataEntryMsb)) {
                    if (number == midi::cc::kDataEntryLsb) c.dataLsb = value;
                    return;
                }
                if (number == midi::cc::kDataEntryLsb) c.dataLsb = value;
                break;
            case midi::cc::kResetAllControllers:
                // No parameter is selected after it; the values it resets that were set before
                // it are sent before it, in their order, and reset again.
                c.nrpn = false;
                c.rpnMsb = c.rpnLsb = c.nrpnMsb = c.nrpnLsb = kNull;
                c.dataLsb = kNone;
                break;
            case 124:
            case 125:
            case 126:
            case 127:
                // The mode messages reset controllers too: controller 38 is what the chase's
                // own order leaves.
                c.dataLsb = kNone;
                break;
            default:
                break;
        }
        // Every controller's last value, CC121 among them, in its place; of mono and poly the
        // last, and of omni off and on (which end notes only).
        const int slot = number == 125 || number == 127 ? number - 1 : number;
        keep(slotKey(Slot::Controller, channel, uint64_t(slot)), {index});
    }

    // A data entry to the parameter selected: kept with the selection, and an MSB with the LSB
    // it was read with. False when no parameter is selected: then it is a plain controller.
    bool dataEntry(int index, int channel, const ChannelState& c, bool msb) {
        const int pMsb = c.nrpn ? c.nrpnMsb : c.rpnMsb;
        const int pLsb = c.nrpn ? c.nrpnLsb : c.rpnLsb;
        if (pMsb == kNull && pLsb == kNull) return false;
        Kept k{index, Kept::Before::Parameter, pMsb, pLsb, c.nrpn};
        if (msb) k.dataLsb = c.dataLsb;
        keep(slotKey(Slot::DataEntry, channel,
                     uint64_t(c.nrpn) << 24 | uint64_t(pMsb) << 16 | uint64_t(pLsb) << 8 | msb),
             k);
        return true;
    }

    void systemExclusive(int index, const MidiEvent& e) {
        const ByteView payload = song_.payload(e);
        // Only complete messages reach the module.
        if (e.status != midi::kSysEx || payload.size() < 2 ||
            payload.back() != midi::kSysExContinuation)
            return;
        const ModuleMessage m = decodeModuleMessage(payload, int(e.port));
        if (isReset(m.kind)) {
            // What came before is undone.
            kept_.clear();
            slots_.clear();
            undecoded_.clear();
            dropped_ = 0;
            std::fill(channels_.begin(), channels_.end(), ChannelState{});
            kept_.push_back({index});
            return;
        }
        if (m.kind == ModuleMessage::Kind::None) {
            const std::string slot = undecodedSlot(payload);
            const auto found = undecoded_.find(slot);
            if (found != undecoded_.end()) drop(found->second);
            undecoded_[slot] = kept_.size();
            kept_.push_back({index});
            return;
        }
        // A part's bank, read by the part's next program change.
        int bankMsb = kNone;
        if (m.channel >= 0 && m.channel < kChannels) {
            ChannelState& c = channels_[size_t(m.channel)];
            if (m.kind == ModuleMessage::Kind::PartControl && m.controller == midi::cc::kBankMsb)
                c.bankMsb = int(m.value);
            if (m.kind == ModuleMessage::Kind::PartControl && m.controller == midi::cc::kBankLsb)
                c.bankLsb = int(m.value);
            if (m.kind == ModuleMessage::Kind::PartTone && m.value >= 0) c.bankMsb = int(m.value);
            bankMsb = c.bankMsb;
        }
        keep(moduleKey(m, bankMsb), {index});
    }

    // `k` sets `slot`: whatever set it before is of no account now.
    void keep(uint64_t slot, const Kept& k) {
        const auto found = slots_.find(slot);
        if (found != slots_.end()) {
            drop(found->second);
            found->second = kept_.size();
        } else {
            slots_.emplace(slot, kept_.size());
        }
        kept_.push_back(k);
        if (dropped_ > 64 && dropped_ > kept_.size() / 2) compact();
    }

    void forget(uint64_t slot) {
        const auto found = slots_.find(slot);
        if (found == slots_.end()) return;
        drop(found->second);
        slots_.erase(found);
    }

    void drop(size_t at) {
        kept_[at].dropped = true;
        ++dropped_;
    }

    // Leaves out what was dropped, the slots pointing at the new places.
    void compact() {
        std::vector<size_t> moved(kept_.size());
        size_t to = 0;
        for (size_t from = 0; from < kept_.size(); ++from) {
            moved[from] = to;
            if (!kept_[from].dropped) kept_[to++] = kept_[from];
        }
        kept_.resize(to);
        for (auto& slot : slots_) slot.second = moved[slot.second];
        for (auto& message : undecoded_) message.second = moved[message.second];
        dropped_ = 0;
    }

    const MidiSong& song_;
    std::vector<ChannelState> channels_;
    std::vector<Kept> kept_;                             // in the song's order
    std::unordered_map<uint64_t, size_t> slots_;         // the message that set each slot last
    std::unordered_map<std::string, size_t> undecoded_;  // by what each sets
    size_t dropped_ = 0;
};

std::shared_ptr<const MidiSong> ChaseBuilder::make() const {
    auto chase = std::make_shared<MidiSong>();
    chase->format = song_.format;
    chase->division = song_.division;
    chase->events.reserve(kept_.size() - dropped_);
    for (const Kept& k : kept_) {
        if (k.dropped) continue;
        MidiEvent e = song_.events[size_t(k.index)];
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
            if (k.dataLsb != kNone)
                chase->events.push_back(controlChange(channel, midi::cc::kDataEntryLsb, k.dataLsb));
        }
        if (e.kind == MidiEvent::Kind::SysEx) {
            const ByteView bytes = song_.payload(e);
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
    return chase;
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
    ChaseBuilder builder(song);
    for (size_t i = 0; i < end; ++i) builder.add(i);
    return builder.make();
}

}  // namespace qvt
