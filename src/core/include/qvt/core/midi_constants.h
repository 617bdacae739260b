#pragma once

#include <cstdint>

// The numbers of the Standard MIDI File format and the MIDI messages it carries, named once for
// the reader, the writer and the synthesizer.
namespace qvt::midi {

// Channel messages: the high nibble of the status byte; the low nibble is the channel.
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kKeyPressure = 0xA0;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;

// Status bytes of the events that are not channel messages.
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinuation = 0xF7;  // also the last byte of a complete system exclusive
constexpr uint8_t kMeta = 0xFF;

// System common messages: they belong on a MIDI cable, not in a file.
constexpr uint8_t kTimeCodeQuarterFrame = 0xF1;  // one data byte
constexpr uint8_t kSongPosition = 0xF2;          // two data bytes
constexpr uint8_t kSongSelect = 0xF3;            // one data byte
constexpr uint8_t kTuneRequest = 0xF6;           // no data
// 0xF4 and 0xF5 are undefined: a module ignores them as messages without data.
constexpr uint8_t kUndefinedCommonF4 = 0xF4;
constexpr uint8_t kUndefinedCommonF5 = 0xF5;
// System real-time bytes run from here to 0xFE (0xFF is the meta prefix in a file); on a cable
// they may appear anywhere, even between the data bytes of another message.
constexpr uint8_t kTimingClock = 0xF8;

// Meta event types.
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaPort = 0x21;  // one byte: the MIDI port the track plays on
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;

// Controller numbers (the first data byte of a control change) that the chase, the module and
// the synthesizer's target act on.
namespace cc {
constexpr uint8_t kBankMsb = 0;
constexpr uint8_t kPortamentoTime = 5;
constexpr uint8_t kDataEntryMsb = 6;
constexpr uint8_t kVolume = 7;
constexpr uint8_t kPan = 10;
constexpr uint8_t kBankLsb = 32;
constexpr uint8_t kPortamentoTimeLsb = 37;
constexpr uint8_t kDataEntryLsb = 38;
constexpr uint8_t kSustain = 64;
constexpr uint8_t kPortamento = 65;
constexpr uint8_t kSostenuto = 66;
constexpr uint8_t kPortamentoControl = 84;
constexpr uint8_t kDataIncrement = 96;
constexpr uint8_t kDataDecrement = 97;
constexpr uint8_t kNrpnLsb = 98;
constexpr uint8_t kNrpnMsb = 99;
constexpr uint8_t kRpnLsb = 100;
constexpr uint8_t kRpnMsb = 101;
constexpr uint8_t kReverbSend = 91;
constexpr uint8_t kChorusSend = 93;
constexpr uint8_t kLoopStart = 111;  // game music's loop point, not a General MIDI controller
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetAllControllers = 121;
}  // namespace cc

constexpr uint8_t kStatusBit = 0x80;  // set in status bytes, clear in data bytes
constexpr uint8_t kDataMask = 0x7F;
constexpr uint32_t kMaxVlq = 0x0FFFFFFF;  // the largest variable-length quantity

constexpr bool isStatus(uint8_t byte) {
    return (byte & kStatusBit) != 0;
}
constexpr bool isChannelStatus(uint8_t status) {
    return status >= kNoteOff && status < kSysEx;
}
constexpr uint8_t messageType(uint8_t status) {
    return status & 0xF0;
}
constexpr int channelOf(uint8_t status) {
    return status & 0x0F;
}
constexpr bool isRealTime(uint8_t status) {
    return status >= kTimingClock && status != kMeta;
}
// How many data bytes follow a system common message's status byte (none after the undefined
// 0xF4 and 0xF5); -1 for what is not a system common message of known length.
constexpr int systemCommonDataLength(uint8_t status) {
    switch (status) {
        case kTimeCodeQuarterFrame:
        case kSongSelect:
            return 1;
        case kSongPosition:
            return 2;
        case kUndefinedCommonF4:
        case kUndefinedCommonF5:
        case kTuneRequest:
            return 0;
        default:
            return -1;
    }
}
// How many data bytes follow a channel message's status byte.
constexpr int channelDataLength(uint8_t status) {
    const uint8_t type = messageType(status);
    return type == kProgramChange || type == kChannelPressure ? 1 : 2;
}

}  // namespace qvt::midi
