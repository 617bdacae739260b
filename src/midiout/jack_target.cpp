#include "jack_target.h"

#include <algorithm>
#include <cmath>

#include "module_messages.h"

namespace qvt {

namespace {

constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

bool isReset(ModuleMessage::Kind k) {
    using Kind = ModuleMessage::Kind;
    return k == Kind::GmOn || k == Kind::Gm2On || k == Kind::GsReset || k == Kind::XgOn;
}

// A universal master volume message, after F0: 7F dev 04 01 ll mm F7.
bool isUniversalMasterVolume(ByteView p) {
    return p.size() == 7 && p[0] == 0x7F && p[2] == 0x04 && p[3] == 0x01;
}

}  // namespace

void JackMidiTarget::beginCycle(void* portA, void* portB, uint32_t frames, double volume) {
    buffers_[0] = portA;
    buffers_[1] = portB;
    for (void* buffer : buffers_)
        if (buffer) jack_midi_clear_buffer(buffer);
    clock_ += frames_;
    frames_ = frames;
    offset_ = 0;
    if (volume != volume_) {
        volume_ = volume;
        if (volumeDue_ < 0) sendVolume();
    }
}

void JackMidiTarget::write(int port, const uint8_t* bytes, size_t size) {
    void* buffer = buffers_[port & 1];
    if (!buffer || size == 0) return;
    // Events must not go back in time within a cycle; the last frame takes what falls after it.
    const uint32_t at = std::min(offset_, frames_ > 0 ? frames_ - 1 : 0);
    if (jack_midi_event_write(buffer, at, bytes, size) != 0)
        lost_.fetch_add(1, std::memory_order_relaxed);
}

void JackMidiTarget::send(const MidiEvent& event, ByteView payload) {
    // The volume due after a reset goes before whatever comes at its frame.
    if (volumeDue_ >= 0 && volumeDue_ <= clock_ + offset_) {
        volumeDue_ = -1;
        sendVolume();
    }
    const int port = int(event.port);
    if (event.kind == MidiEvent::Kind::Channel) {
        const uint8_t kind = event.status & 0xF0;
        const uint8_t bytes[3] = {event.status, event.data1, event.data2};
        write(port, bytes, kind == 0xC0 || kind == 0xD0 ? 2 : 3);
        return;
    }
    if (event.kind != MidiEvent::Kind::SysEx || payload.empty()) return;
    if (event.status != 0xF0) {
        // An escape (F7): its bytes go out as they are.
        write(port, payload.data(), payload.size());
        return;
    }
    if (isUniversalMasterVolume(payload)) {
        // The song's master volume, under the user's.
        songVolume_ = payload[4] | (payload[5] << 7);
        sendVolume();
        return;
    }
    // F0 and the payload in one message, as JACK MIDI carries system exclusive.
    uint8_t* out = nullptr;
    void* buffer = buffers_[port & 1];
    if (buffer) {
        const uint32_t at = std::min(offset_, frames_ > 0 ? frames_ - 1 : 0);
        out = jack_midi_event_reserve(buffer, at, payload.size() + 1);
        if (!out) lost_.fetch_add(1, std::memory_order_relaxed);
    }
    if (out) {
        out[0] = 0xF0;
        std::copy(payload.begin(), payload.end(), out + 1);
    }
    if (isReset(decodeModuleMessage(payload, port).kind)) {
        songVolume_ = 16383;
        if (volume_ < 1.0) volumeDue_ = clock_ + offset_ + resetPauseFrames_;
    }
}

void JackMidiTarget::sendVolume() {
    const int value = int(std::lround(songVolume_ * std::clamp(volume_, 0.0, 1.0)));
    const uint8_t bytes[8] = {
        0xF0, 0x7F, 0x7F, 0x04, 0x01, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F), 0xF7};
    write(0, bytes, sizeof bytes);
    write(1, bytes, sizeof bytes);
}

void JackMidiTarget::controlAll(int port, bool allSoundOff) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t status = uint8_t(0xB0 | channel);
        const uint8_t sustain[3] = {status, kSustain, 0};
        const uint8_t notes[3] = {status, kAllNotesOff, 0};
        write(port, sustain, 3);
        write(port, notes, 3);
        if (allSoundOff) {
            const uint8_t sound[3] = {status, kAllSoundOff, 0};
            write(port, sound, 3);
        }
    }
}

void JackMidiTarget::releaseAll() {
    controlAll(0, false);
    controlAll(1, false);
}

void JackMidiTarget::silenceAll() {
    controlAll(0, true);
    controlAll(1, true);
}

void JackMidiTarget::reset() {
    songVolume_ = 16383;
    volumeDue_ = -1;
}

void JackMidiTarget::render(float*, float*, int frames) {
    const uint32_t end = offset_ + uint32_t(frames);
    if (volumeDue_ >= 0 && volumeDue_ < clock_ + end) {
        const uint32_t at = offset_;
        offset_ = uint32_t(std::max<int64_t>(volumeDue_ - clock_, offset_));
        volumeDue_ = -1;
        sendVolume();
        offset_ = at;
    }
    offset_ = end;
}

}  // namespace qvt
