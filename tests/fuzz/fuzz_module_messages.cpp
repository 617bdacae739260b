// The module message decoder on any system exclusive message: what it decodes lies in the
// module's ranges (channels, tunings, key shifts, edits), and the module layer plays it, held
// behind a reset or not, with no fault. The input is what follows F0; the first byte picks the
// port.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "module_messages.h"
#include "qvt/core/midi_constants.h"
#include "qvt/playback/synth_settings.h"
#include "sound_module.h"

namespace {

using Kind = qvt::ModuleMessage::Kind;

bool within(double value, double low, double high) {
    return value >= low && value <= high;
}

bool inRange(const qvt::ModuleMessage& m) {
    if (m.channel < -1 || m.channel >= 32) return false;
    switch (m.kind) {
        case Kind::MasterVolume:
            return within(m.value, 0, 1);
        case Kind::MasterFineTune:
            return within(m.value, -100, 100);
        case Kind::MasterCoarseTune:
        case Kind::MasterKeyShift:
            return within(m.value, -24, 24);
        case Kind::ModuleTune:
            return within(m.value, -102.4, 102.3);
        case Kind::RhythmPart:
            return m.channel >= 0 && within(m.value, 0, 5);
        case Kind::PartControl:
            return m.channel >= 0 && within(m.controller, 0, 127) && within(m.value, 0, 127);
        case Kind::PartTone:
            return m.channel >= 0 && within(m.program, 0, 127) && within(m.value, -1, 127);
        case Kind::PartRxChannel:
            return m.channel >= 0 && within(m.value, -1, 31);
        case Kind::PartKeyShift:
            return m.channel >= 0 && within(m.value, -24, 24);
        case Kind::PartToneEdit:
            return m.channel >= 0 && within(m.parameter, 0, qvt::kToneEdits - 1) &&
                   within(m.value, -64, 63);
        case Kind::PartMono:
            return m.channel >= 0 && within(m.value, 0, 1);
        case Kind::PartScaleTuning:
            return m.channel >= 0 && m.program >= 1 && m.parameter >= 0 &&
                   m.parameter + m.program <= 12;
        case Kind::XgDrumKey:
            return within(m.parameter, 0, qvt::kDrumEdits - 1) && within(m.program, 0, 3) &&
                   within(m.key, 0, 127) && within(m.value, 0, 127);
        default:
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int port = data[0] & 1;
    const qvt::ByteView payload{data + 1, size - 1};
    const qvt::ModuleMessage m = qvt::decodeModuleMessage(payload, port);
    if (!inRange(m)) abort();

    static const qvt::SynthSettings settings = [] {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        return qvt::SynthSettings();
    }();
    static const qvt::FluidSynthPtr synth = settings.makeSynth();
    static qvt::SoundModule module(synth.get());
    static unsigned count = 0;
    qvt::MidiEvent event;
    event.kind = qvt::MidiEvent::Kind::SysEx;
    event.status = qvt::midi::kSysEx;
    event.port = uint64_t(port);
    // Now and then behind a reset of its own, to be held with it.
    if (++count % 3 == 0) module.reset();
    module.send(event, payload);
    if (count % 2 == 0) module.flush();
    return 0;
}
