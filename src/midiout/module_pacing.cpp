// songForModule(): the reset before a song, the pause after it, and system exclusive messages at
// the speed of a MIDI cable.

#include <algorithm>
#include <cstring>

#include "module_messages.h"
#include "qvt/midiout/midi_out.h"

namespace qvt {

namespace {

// What follows F0, as a song's payload holds it.
const uint8_t kGmSystemOn[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
const uint8_t kGsReset[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const uint8_t kXgSystemOn[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

bool isReset(const ModuleMessage& m) {
    using Kind = ModuleMessage::Kind;
    return m.kind == Kind::GmOn || m.kind == Kind::Gm2On || m.kind == Kind::GsReset ||
           m.kind == Kind::XgOn;
}

bool isReset(const MidiSong& song, const MidiEvent& e) {
    return e.kind == MidiEvent::Kind::SysEx && e.status == 0xF0 &&
           isReset(decodeModuleMessage(song.payload(e), int(e.port)));
}

// The maker and model bytes of a GS or an XG message; the device number between them is any.
MidiReset familyOf(ByteView p) {
    if (p.size() >= 3 && p[0] == 0x41 && p[2] == 0x42) return MidiReset::Gs;
    if (p.size() >= 3 && p[0] == 0x43 && p[2] == 0x4C) return MidiReset::Xg;
    return MidiReset::Gm;
}

// The reset `policy` adds in front of `song`: none when it asks for none, or, for auto, when
// the song starts with one of its own (before any channel message).
MidiReset addedReset(const MidiSong& song, MidiReset policy) {
    if (policy != MidiReset::Auto) return policy;
    MidiReset family = MidiReset::Gm;
    bool started = false;
    for (const MidiEvent& e : song.events) {
        if (e.kind == MidiEvent::Kind::Channel) started = true;
        if (e.kind != MidiEvent::Kind::SysEx || e.status != 0xF0) continue;
        if (!started && isReset(song, e)) return MidiReset::None;
        if (family == MidiReset::Gm) family = familyOf(song.payload(e));
    }
    return family;
}

ByteView resetBytes(MidiReset reset) {
    switch (reset) {
        case MidiReset::Gs:
            return {kGsReset, sizeof kGsReset};
        case MidiReset::Xg:
            return {kXgSystemOn, sizeof kXgSystemOn};
        default:
            return {kGmSystemOn, sizeof kGmSystemOn};
    }
}

// How long the cable is busy with `bytes` bytes.
int64_t cableUs(size_t bytes) {
    return int64_t(bytes) * 1000000 / kCableBytesPerSecond;
}

}  // namespace

std::shared_ptr<const MidiSong> songForModule(const MidiSong& song, MidiReset policy) {
    auto out = std::make_shared<MidiSong>();
    out->format = song.format;
    out->trackCount = song.trackCount;
    out->division = song.division;
    out->payloads = song.payloads;
    out->tempoMap = song.tempoMap;
    out->lengthTicks = song.lengthTicks;
    out->firstTrackName = song.firstTrackName;
    out->skippedBytes = song.skippedBytes;
    out->missingBytes = song.missingBytes;
    out->highestPort = song.highestPort;
    out->events.reserve(song.events.size() + 2);

    // Every event keeps its distance from the one before, unless the cable is still busy with a
    // system exclusive message or the module with a reset: then it and all after it move on.
    int64_t shift = 0;
    int64_t busyUntil = 0;
    const auto place = [&](MidiEvent e, ByteView payload) {
        int64_t t = e.timeUs + shift;
        // Meta events go nowhere: they wait for nothing.
        if (t < busyUntil && e.kind != MidiEvent::Kind::Meta) {
            shift += busyUntil - t;
            t = busyUntil;
        }
        e.timeUs = t;
        out->events.push_back(e);
        if (e.kind != MidiEvent::Kind::SysEx) return;
        int64_t busy = cableUs(payload.size() + (e.status == 0xF0 ? 1 : 0));
        if (e.status == 0xF0 && isReset(decodeModuleMessage(payload, int(e.port))))
            busy = std::max(busy, kResetPauseUs);
        busyUntil = std::max(busyUntil, t + busy);
    };

    const MidiReset added = addedReset(song, policy);
    if (added != MidiReset::None) {
        const ByteView bytes = resetBytes(added);
        const uint32_t length = uint32_t(bytes.size());
        // Both ports: a song's second port has a module of its own to reset.
        for (int port = 0; port < (song.highestPort > 0 ? 2 : 1); ++port) {
            MidiEvent reset;
            reset.kind = MidiEvent::Kind::SysEx;
            reset.status = 0xF0;
            reset.port = uint64_t(port);
            reset.payloadAt = uint32_t(out->payloads.size());
            out->payloads.resize(out->payloads.size() + sizeof length + length);
            std::memcpy(out->payloads.data() + reset.payloadAt, &length, sizeof length);
            std::memcpy(out->payloads.data() + reset.payloadAt + sizeof length, bytes.data(),
                        length);
            out->events.push_back(reset);
        }
        // Both at once, each port's cable being its own; the song waits for the module.
        busyUntil = std::max(cableUs(bytes.size() + 1), kResetPauseUs);
    }
    for (const MidiEvent& e : song.events) place(e, song.payload(e));
    out->lengthUs = song.lengthUs + shift;
    return out;
}

}  // namespace qvt
