#include "module_messages.h"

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

// A 14-bit value sent least significant byte first.
int lsbFirst(const uint8_t* p) {
    return p[0] | p[1] << 7;
}

// Four bytes of four bits each, most significant first.
int nibbles(const uint8_t* p) {
    return (p[0] & 15) << 12 | (p[1] & 15) << 8 | (p[2] & 15) << 4 | (p[3] & 15);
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
                return message(Kind::MasterCoarseTune, m[5] - 64);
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
    if (a == 0x400005 && length == 1) return message(Kind::MasterKeyShift, data[0] - 64);
    if (a == 0x400000 && length == 4)
        return message(Kind::ModuleTune, (nibbles(data) - 0x400) / 10.0);
    // Use for rhythm part: 0 off, 1 and 2 the two drum maps.
    if ((address[0] == 0x40 || address[0] == 0x50) && (address[1] & 0xF0) == 0x10 &&
        address[2] == 0x15 && length == 1 && data[0] <= 2) {
        const int base = address[0] == 0x50 ? 16 : port * 16;
        return rhythmPart(base + gsPartChannel(address[1] & 15), data[0] != 0);
    }
    return {};
}

// F0 43 1n 4C a1 a2 a3 data... F7 (parameter change).
ModuleMessage xg(ByteView m, int port) {
    if (m.size() < 8 || (m[1] & 0xF0) != 0x10 || m[2] != 0x4C) return {};
    const uint8_t* address = m.data() + 3;
    const uint8_t* data = m.data() + 6;
    const size_t length = m.size() - 7;
    const int a = address[0] << 16 | address[1] << 8 | address[2];
    if (a == 0x00007E || a == 0x00007F) return message(Kind::XgOn);
    if (a == 0x000004 && length == 1) return message(Kind::MasterVolume, data[0] / 127.0);
    if (a == 0x000006 && length == 1) return message(Kind::MasterKeyShift, data[0] - 64);
    if (a == 0x000000 && length == 4)
        return message(Kind::ModuleTune, (nibbles(data) - 0x400) / 10.0);
    // Multi part: part mode, 0 normal, 1 to 5 drums.
    if (address[0] == 0x08 && address[1] < 32 && address[2] == 0x07 && length == 1 &&
        data[0] <= 5) {
        const int part = address[1];
        return rhythmPart(part < 16 ? port * 16 + part : part, data[0] != 0);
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
