// The chase on random songs: the input is read as a list of messages (notes, controllers that
// matter to the chase, programs, bends, the module's resets and settings by system exclusive,
// and time steps), written out as a Standard MIDI File and read back. The song played to a point
// and a seek to that point must leave the synthesizer and the module layer in one state, value
// for value, at an event picked by the input and after the whole song. A difference is printed
// and ends the run.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "synth_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

void vlq(Bytes& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n--) out.push_back(uint8_t(bytes[n] | (n ? 0x80 : 0)));
}

// The controllers the chase treats apart, and a few ordinary ones.
constexpr uint8_t kControllers[] = {0,  1,   5,   6,   7,   10,  11,  32,  37,  38, 64,
                                    65, 71,  72,  74,  77,  84,  91,  93,  96,  97, 98,
                                    99, 100, 101, 120, 121, 123, 124, 125, 126, 127};

// System exclusive the module takes (after F0, without F7), a byte or two of each filled in by
// the input: `a` at the first 0xFF, `b` at the second.
const Bytes kSysEx[] = {
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41},  // GS reset
    {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00},              // XG System On
    {0x7E, 0x7F, 0x09, 0x01},                                // GM System On
    {0x7E, 0x7F, 0x09, 0x03},                                // GM2 System On
    {0x7E, 0x7F, 0x09, 0x02},                                // GM System Off
    {0x7F, 0x7F, 0x04, 0x01, 0x00, 0xFF},                    // master volume
    {0x7F, 0x7F, 0x04, 0x03, 0x00, 0xFF},                    // master fine tuning
    {0x7F, 0x7F, 0x04, 0x04, 0x00, 0xFF},                    // master coarse tuning
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x00, 0x00, 0x04, 0xFF, 0x00, 0x00},  // GS master tune
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x05, 0xFF, 0x00},                    // GS key shift
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x19, 0xFF, 0x00},                    // GS part 2 volume
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0xFF, 0x00},        // GS part 2 rhythm part
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x00, 0xFF, 0xFF, 0x00},  // GS part 3 tone
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x32, 0xFF, 0x00},        // GS part 2 cutoff
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x13, 0xFF, 0x00},        // GS part 2 mono
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x40, 0xFF, 0xFF, 0x00},  // GS part 2 scale tuning
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0xFF, 0x00},        // GS reverb macro
    {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0xFF, 0x00},        // GS reverb level
    {0x43, 0x10, 0x4C, 0x08, 0x01, 0x0B, 0xFF},                    // XG part 2 volume
    {0x43, 0x10, 0x4C, 0x08, 0x00, 0x07, 0xFF},                    // XG part 1 mode
    {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0xFF, 0xFF},              // XG reverb type
    {0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00},  // XG master tune
    {0x43, 0x10, 0x4C, 0x08, 0x02, 0x18, 0xFF},                    // XG part 3 cutoff
};

// The input as a song of one track, 1 ms a tick.
Bytes songOf(const uint8_t* data, size_t size) {
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const uint8_t op = data[i], a = data[i + 1] & 0x7F, b = data[i + 2] & 0x7F;
        const uint8_t channel = uint8_t((op >> 4) % 4 == 3 ? 9 : (op >> 4) % 4);
        if ((op & 15) == 15) {
            vlq(track, a);  // time passes
            track.insert(track.end(), {0xFF, 0x01, 0x00});
            continue;
        }
        track.push_back(0);
        switch (op & 15) {
            case 0:
            case 1:
                track.insert(track.end(), {uint8_t(0x90 | channel), a, b});
                break;
            case 2:
                track.insert(track.end(), {uint8_t(0x80 | channel), a, 0});
                break;
            case 3:
            case 4:
            case 5:
            case 6:
                track.insert(track.end(),
                             {uint8_t(0xB0 | channel), kControllers[a % sizeof kControllers], b});
                break;
            case 7:
                track.insert(track.end(), {uint8_t(0xC0 | channel), a});
                break;
            case 8:
                track.insert(track.end(), {uint8_t(0xE0 | channel), a, b});
                break;
            case 9:
                track.insert(track.end(), {uint8_t(0xD0 | channel), a});
                break;
            default: {
                Bytes message = kSysEx[(size_t(op >> 4) * 7 + op) % std::size(kSysEx)];
                bool first = true;
                for (uint8_t& byte : message) {
                    if (byte != 0xFF) continue;
                    byte = first ? a : b;
                    first = false;
                }
                message.push_back(0xF7);
                track.push_back(0xF0);
                vlq(track, uint32_t(message.size()));
                track.insert(track.end(), message.begin(), message.end());
                break;
            }
        }
    }
    track.insert(track.end(), {0x01, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
    const uint32_t length = uint32_t(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(length >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void check(const qvt::MidiSong& song, int64_t timeUs) {
    static qvt::test::BareModule played, seeked;
    played.playTo(song, timeUs);
    seeked.seekTo(song, timeUs);
    const auto differ = qvt::test::differences(seeked.state(), played.state());
    if (differ.empty()) return;
    std::fprintf(stderr, "a seek to %lld us differs from playing there:\n", (long long)timeUs);
    for (const auto& d : differ) std::fprintf(stderr, "  %s\n", d.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 3000) return 0;
    const Bytes file = songOf(data + 1, size - 1);
    qvt::MidiSong song;
    try {
        song = qvt::parseMidiFile(file.data(), file.size());
    } catch (const qvt::Error&) {
        return 0;
    }
    if (song.events.empty()) return 0;
    // At an event the input picks (a seek to its time leaves out what falls on it), and after
    // the song.
    check(song, int64_t(song.events[data[0] % song.events.size()].timeUs));
    check(song, int64_t(song.playedLengthUs()) + 1);
    return 0;
}
