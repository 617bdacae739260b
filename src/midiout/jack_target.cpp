#include "jack_target.h"

#include <algorithm>
#include <cmath>

#include "module_messages.h"
#include "qvt/midiout/midi_out.h"

namespace qvt {

namespace {

constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
// What may wait for the module: a chase's messages and their system exclusive bytes.
constexpr size_t kWaitingMessages = 8192;
constexpr size_t kWaitingBytes = 512 * 1024;

bool isReset(ModuleMessage::Kind k) {
    using Kind = ModuleMessage::Kind;
    return k == Kind::GmOn || k == Kind::Gm2On || k == Kind::GsReset || k == Kind::XgOn;
}

// A universal master volume message, after F0: 7F dev 04 01 ll mm F7.
bool isUniversalMasterVolume(ByteView p) {
    return p.size() == 7 && p[0] == 0x7F && p[2] == 0x04 && p[3] == 0x01;
}

}  // namespace

JackMidiTarget::JackMidiTarget(int sampleRate, int64_t resetPauseFrames)
    : sampleRate_(sampleRate), resetPauseFrames_(resetPauseFrames) {
    for (Port& p : ports_) {
        p.waiting.reserve(kWaitingMessages);
        p.bytes.reserve(kWaitingBytes);
    }
}

void JackMidiTarget::beginCycle(void* portA, void* portB, uint32_t frames, double volume) {
    ports_[0].buffer = portA;
    ports_[1].buffer = portB;
    for (Port& p : ports_)
        if (p.buffer) jack_midi_clear_buffer(p.buffer);
    frames_ = frames;
    offset_ = 0;
    if (volume != volume_) {
        volume_ = volume;
        sendVolume();
    }
}

void JackMidiTarget::endCycle() {
    clock_ += frames_;
    frames_ = 0;
    offset_ = 0;
    for (Port& p : ports_) p.buffer = nullptr;
}

void JackMidiTarget::put(int port, const uint8_t* bytes, size_t size, const uint8_t* more,
                         size_t moreSize) {
    Port& p = ports_[port & 1];
    const size_t total = size + moreSize;
    if (!p.buffer || total == 0) return;
    // Events must not go back in time within a cycle; the last frame takes what falls after it.
    const uint32_t at = std::min(offset_, frames_ > 0 ? frames_ - 1 : 0);
    jack_midi_data_t* out = jack_midi_event_reserve(p.buffer, at, total);
    if (!out) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::copy(bytes, bytes + size, out);
    if (more) std::copy(more, more + moreSize, out + size);
    if (out[0] != 0xF0) return;
    // A system exclusive message holds the cable; a reset holds the module for its pause.
    const int64_t start = clock_ + at;
    p.freeAt = std::max(p.freeAt, start + int64_t(total) * sampleRate_ / kCableBytesPerSecond);
    if (total > 1 && isReset(decodeModuleMessage({out + 1, total - 1}, port).kind)) {
        p.freeAt = std::max(p.freeAt, start + resetPauseFrames_);
        songVolume_ = 16383;
        p.volumeAfterReset = volume_ < 1.0;
    }
}

void JackMidiTarget::emit(int port, const uint8_t* bytes, size_t size, const uint8_t* more,
                          size_t moreSize) {
    Port& p = ports_[port & 1];
    if (!busy(port & 1)) {
        if (p.volumeAfterReset) {
            p.volumeAfterReset = false;
            putVolume(port & 1);
        }
        put(port, bytes, size, more, moreSize);
        return;
    }
    if (p.head == p.waiting.size()) {
        p.waiting.clear();
        p.bytes.clear();
        p.head = 0;
    }
    const size_t total = size + moreSize;
    if (p.waiting.size() == p.waiting.capacity() || p.bytes.size() + total > p.bytes.capacity()) {
        // No room to wait: it goes now rather than never.
        put(port, bytes, size, more, moreSize);
        return;
    }
    p.waiting.push_back({uint32_t(p.bytes.size()), uint32_t(total)});
    p.bytes.insert(p.bytes.end(), bytes, bytes + size);
    if (more) p.bytes.insert(p.bytes.end(), more, more + moreSize);
}

void JackMidiTarget::release(int port, uint32_t end) {
    Port& p = ports_[port];
    const uint32_t from = offset_;
    while (p.freeAt < clock_ + end && (p.volumeAfterReset || p.head < p.waiting.size())) {
        offset_ = uint32_t(std::max<int64_t>(offset_, p.freeAt - clock_));
        if (p.volumeAfterReset) {
            // The volume first, then what waited, in its order.
            p.volumeAfterReset = false;
            putVolume(port);
            continue;
        }
        const Waiting w = p.waiting[p.head++];
        put(port, p.bytes.data() + w.at, w.size, nullptr, 0);
    }
    offset_ = from;
}

void JackMidiTarget::drop(int port) {
    Port& p = ports_[port];
    p.waiting.clear();
    p.bytes.clear();
    p.head = 0;
    p.freeAt = 0;
    p.volumeAfterReset = false;
}

void JackMidiTarget::send(const MidiEvent& event, ByteView payload) {
    const int port = int(event.port);
    if (event.kind == MidiEvent::Kind::Channel) {
        const uint8_t kind = event.status & 0xF0;
        const uint8_t bytes[3] = {event.status, event.data1, event.data2};
        emit(port, bytes, kind == 0xC0 || kind == 0xD0 ? 2 : 3);
        return;
    }
    if (event.kind != MidiEvent::Kind::SysEx || payload.empty()) return;
    if (event.status != 0xF0) {
        // An escape (F7): its bytes go out as they are.
        emit(port, payload.data(), payload.size());
        return;
    }
    if (isUniversalMasterVolume(payload)) {
        // The song's master volume, under the user's.
        songVolume_ = payload[4] | (payload[5] << 7);
        sendVolume();
        return;
    }
    // F0 and the payload in one message, as JACK MIDI carries system exclusive.
    const uint8_t f0 = 0xF0;
    emit(port, &f0, 1, payload.data(), payload.size());
}

// Universal master volume: the song's, scaled by the user's.
std::array<uint8_t, 8> JackMidiTarget::volumeMessage() const {
    const int value = int(std::lround(songVolume_ * std::clamp(volume_ * fade_, 0.0, 1.0)));
    return {0xF0, 0x7F, 0x7F, 0x04, 0x01, uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F),
            0xF7};
}

void JackMidiTarget::sendVolume() {
    const std::array<uint8_t, 8> bytes = volumeMessage();
    emit(0, bytes.data(), bytes.size());
    emit(1, bytes.data(), bytes.size());
}

void JackMidiTarget::putVolume(int port) {
    const std::array<uint8_t, 8> bytes = volumeMessage();
    put(port, bytes.data(), bytes.size(), nullptr, 0);
}

void JackMidiTarget::controlAll(int port, bool allSoundOff) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t status = uint8_t(0xB0 | channel);
        const uint8_t sustain[3] = {status, kSustain, 0};
        const uint8_t notes[3] = {status, kAllNotesOff, 0};
        const uint8_t sound[3] = {status, kAllSoundOff, 0};
        if (allSoundOff) {
            put(port, sustain, 3, nullptr, 0);
            put(port, notes, 3, nullptr, 0);
            put(port, sound, 3, nullptr, 0);
        } else {
            emit(port, sustain, 3);
            emit(port, notes, 3);
        }
    }
}

void JackMidiTarget::releaseAll() {
    controlAll(0, false);
    controlAll(1, false);
}

void JackMidiTarget::silenceAll() {
    drop(0);
    drop(1);
    // A fade cut short, or at its end, goes all the way down first.
    if (fade_ != 1.0 && fade_ != 0.0) {
        fade_ = 0.0;
        putVolume(0);
        putVolume(1);
    }
    controlAll(0, true);
    controlAll(1, true);
}

void JackMidiTarget::reset() {
    songVolume_ = 16383;
    // A song that faded out leaves the module quiet, reset or not: back to full for the next.
    if (fade_ != 1.0) {
        fade_ = 1.0;
        sendVolume();
    }
}

void JackMidiTarget::fade(double gain) {
    // A step of the master volume's coarse byte, or the end of the fade, is worth a message.
    const auto coarse = [this](double g) {
        return int(std::lround(songVolume_ * std::clamp(volume_ * g, 0.0, 1.0))) >> 7;
    };
    if (fade_ == 0.0 || (coarse(gain) == coarse(fade_) && gain != 0.0)) return;
    fade_ = gain;
    sendVolume();
}

void JackMidiTarget::render(float*, float*, int frames) {
    const uint32_t end = offset_ + uint32_t(frames);
    release(0, end);
    release(1, end);
    offset_ = end;
}

}  // namespace qvt
