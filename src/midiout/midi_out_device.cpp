#include <cstdlib>

#include "qvt/core/error.h"
#include "qvt/device/engine_module.h"
#include "qvt/midiout/midi_out.h"

namespace qvt {

std::optional<MidiReset> parseMidiReset(const std::string& text) {
    if (text == "auto") return MidiReset::Auto;
    if (text == "gm") return MidiReset::Gm;
    if (text == "gs") return MidiReset::Gs;
    if (text == "xg") return MidiReset::Xg;
    if (text == "none") return MidiReset::None;
    return std::nullopt;
}

MidiOutOptions MidiOutOptions::fromTarget(const std::string& target) {
    MidiOutOptions options;
    if (target == "jack") return options;
    const std::string prefix = "jack:";
    if (target.compare(0, prefix.size(), prefix) != 0 || target.size() == prefix.size())
        throw Error(Error::Code::UnknownMidiOut).name(target);
    const std::string ports = target.substr(prefix.size());
    const size_t comma = ports.find(',');
    options.portA = ports.substr(0, comma);
    if (comma != std::string::npos) options.portB = ports.substr(comma + 1);
    if (options.portA.empty() || (comma != std::string::npos && options.portB.empty()) ||
        options.portB.find(',') != std::string::npos)
        throw Error(Error::Code::UnknownMidiOut).name(target);
    return options;
}

std::optional<MidiOutOptions> MidiOutOptions::fromEnvironment() {
    const char* target = std::getenv("QVT_MIDI_OUT");
    if (!target || !*target) return std::nullopt;
    MidiOutOptions options = fromTarget(target);
    if (const char* reset = std::getenv("QVT_MIDI_RESET"); reset && *reset) {
        const std::optional<MidiReset> policy = parseMidiReset(reset);
        if (!policy) throw Error(Error::Code::UnknownMidiReset).name(reset);
        options.reset = *policy;
    }
    return options;
}

MidiOutDevice::MidiOutDevice(MidiOutOptions options) : engine_(std::move(options)) {}

MidiOutDevice::~MidiOutDevice() {
    close();
}

void MidiOutDevice::open(const std::string& path) {
    close();
    std::shared_ptr<const MidiSong> song;
    try {
        song = songForModule(readMidiFile(path), engine_.options().reset);
    } catch (const Error& e) {
        throw Error(e.kind() == Error::Kind::Format ? Error::Code::DeviceSongUnreadable
                                                    : Error::Code::DeviceFileUnreadable)
            .cause(e);
    }
    engine_.waitUntilReady();
    song_ = std::move(song);
}

bool MidiOutDevice::play(EndedCallback onEnded) {
    if (!song_) return false;
    return engine_.start(song_, std::move(onEnded));
}

void MidiOutDevice::stop() {
    if (song_) engine_.stop();
}

void MidiOutDevice::close() {
    if (!song_) return;
    engine_.stop();
    song_.reset();
}

bool MidiOutDevice::isPlaying() const {
    return song_ && engine_.playing();
}

double MidiOutDevice::position() const {
    return song_ ? engine_.position() : 0.0;
}

bool MidiOutDevice::seek(double seconds) {
    return song_ && engine_.seek(seconds);
}

uint64_t MidiOutDevice::seekCount() const {
    return engine_.seekCount();
}

void MidiOutDevice::setRate(double rate) {
    engine_.setRate(rate);
}

double MidiOutDevice::rate() const {
    return engine_.rate();
}

void MidiOutDevice::setVolume(double volume) {
    engine_.setVolume(volume);
}

double MidiOutDevice::volume() const {
    return engine_.volume();
}

}  // namespace qvt
