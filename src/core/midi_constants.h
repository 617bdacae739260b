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

// Meta event types.
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;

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
// How many data bytes follow a channel message's status byte.
constexpr int channelDataLength(uint8_t status) {
    const uint8_t type = messageType(status);
    return type == kProgramChange || type == kChannelPressure ? 1 : 2;
}

}  // namespace qvt::midi
