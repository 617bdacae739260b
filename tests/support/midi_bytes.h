#pragma once

// Builders for Standard MIDI File bytes in tests. They write exactly what they are told, malformed
// or not (a VLQ of any length, a chunk length that lies), so fixtures can be broken on purpose.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvt::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Variable-length quantity; values above 0x0FFFFFFF give the 5-byte form no reader accepts.
inline Bytes vlq(uint64_t value) {
    Bytes out{uint8_t(value & 0x7F)};
    while (value >>= 7) out.insert(out.begin(), uint8_t(0x80 | (value & 0x7F)));
    return out;
}

inline Bytes be16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Any chunk; length defaults to the body's true size.
inline Bytes chunk(const char (&id)[5], const Bytes& body, int64_t length = -1) {
    return cat(
        {Bytes(id, id + 4), be32(uint32_t(length < 0 ? int64_t(body.size()) : length)), body});
}

// "MThd" with length 6. division is the raw word (e.g. 0xE728 for 25 fps, 40 ticks per frame).
inline Bytes header(int format, int ntrks, int division) {
    return chunk("MThd",
                 cat({be16(uint32_t(format)), be16(uint32_t(ntrks)), be16(uint32_t(division))}));
}

inline Bytes track(const Bytes& events, int64_t length = -1) {
    return chunk("MTrk", events, length);
}

// A whole file: header announcing tracks.size() tracks, then one MTrk per entry.
inline Bytes smf(int format, int division, std::initializer_list<Bytes> tracks) {
    Bytes out = header(format, int(tracks.size()), division);
    for (const Bytes& t : tracks) {
        const Bytes chunkBytes = track(t);
        out.insert(out.end(), chunkBytes.begin(), chunkBytes.end());
    }
    return out;
}

// Events: delta time followed by the event bytes.
inline Bytes event(uint64_t delta, std::initializer_list<uint8_t> bytes) {
    return cat({vlq(delta), Bytes(bytes)});
}
inline Bytes noteOn(uint64_t delta, int ch, int key, int vel) {
    return event(delta, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(vel)});
}
inline Bytes noteOff(uint64_t delta, int ch, int key, int vel = 64) {
    return event(delta, {uint8_t(0x80 | ch), uint8_t(key), uint8_t(vel)});
}
inline Bytes programChange(uint64_t delta, int ch, int program) {
    return event(delta, {uint8_t(0xC0 | ch), uint8_t(program)});
}
inline Bytes controlChange(uint64_t delta, int ch, int controller, int value) {
    return event(delta, {uint8_t(0xB0 | ch), uint8_t(controller), uint8_t(value)});
}
// Data bytes only, relying on running status.
inline Bytes running(uint64_t delta, int data1, int data2) {
    return event(delta, {uint8_t(data1), uint8_t(data2)});
}
inline Bytes meta(uint64_t delta, int type, const Bytes& payload) {
    return cat({vlq(delta), {0xFF, uint8_t(type)}, vlq(payload.size()), payload});
}
inline Bytes tempo(uint64_t delta, uint32_t usPerQuarter) {
    return meta(delta, 0x51,
                {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)});
}
inline Bytes trackName(uint64_t delta, const std::string& name) {
    return meta(delta, 0x03, Bytes(name.begin(), name.end()));
}
// F0 sysex; payload is what follows F0, normally ending with F7.
inline Bytes sysex(uint64_t delta, const Bytes& payload) {
    return cat({vlq(delta), {0xF0}, vlq(payload.size()), payload});
}
inline Bytes endOfTrack(uint64_t delta = 0) {
    return meta(delta, 0x2F, {});
}

}  // namespace qvt::test
