// The window's engine module on the MIDI output: the same entry point as the synthesizer's
// (engine_module.h), with a device that sends the songs to JACK. Loaded instead of that one when
// QVT_MIDI_OUT is set; FluidSynth stays out of the process.

#include "qvt/device/engine_module.h"
#include "qvt/midiout/midi_out.h"

extern "C" __attribute__((visibility("default"))) qvt::SequencerDevice*
qvt_prepared_engine_device() {
    // Throws the reason QVT_MIDI_OUT or QVT_MIDI_RESET cannot be used; the window says it at the
    // first Play.
    static qvt::MidiOutDevice device(*qvt::MidiOutOptions::fromEnvironment());
    return &device;
}
