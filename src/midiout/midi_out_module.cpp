// The window's engine module on the MIDI output: the same entry point as the synthesizer's
// (engine_module.h), with a device that sends the songs to JACK. Loaded instead of that one when
// QVT_MIDI_OUT is set; FluidSynth stays out of the process.

#include "qvt/core/error.h"
#include "qvt/device/engine_module.h"
#include "qvt/midiout/midi_out.h"

extern "C" __attribute__((visibility("default"))) qvt::SequencerDevice*
qvt_prepared_engine_device() {
    try {
        static qvt::MidiOutDevice device(*qvt::MidiOutOptions::fromEnvironment());
        return &device;
    } catch (const qvt::Error& e) {
        // QVT_MIDI_OUT or QVT_MIDI_RESET cannot be used: the window says so at the first Play,
        // in the device's words for it.
        if (e.kind() == qvt::Error::Kind::Device) throw;
        throw qvt::Error(qvt::Error::Code::DeviceFailed).cause(e);
    }
}
