#include <cstdlib>

#include "qvt/core/error.h"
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

std::shared_ptr<const MidiSong> MidiOutDevice::prepared(std::shared_ptr<const MidiSong> song) {
    return songForModule(*song, engine().options().reset);
}

}  // namespace qvt
