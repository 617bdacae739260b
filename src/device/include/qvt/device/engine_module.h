#pragma once

#include "qvt/device/sequencer_device.h"

// The engine module: the program's sequencer device with its engine (FluidSynth, the sound
// outputs, and the libraries they bring in) built as a shared object of its own, which the window
// loads once it is on the screen instead of having the dynamic linker load all of it before the
// window can appear. Its one exported function gives the device of the process (made on the first
// call, as defaultSequencerDevice() makes it) with the engine's preparation started; it may be
// called on any thread, and the thread that calls the device's members afterwards must have
// joined the one that called it. qvt links the same code directly.

extern "C" qvt::SequencerDevice* qvt_prepared_engine_device();

namespace qvt {

using PreparedEngineDevice = SequencerDevice* (*)();
constexpr char kPreparedEngineDeviceSymbol[] = "qvt_prepared_engine_device";

}  // namespace qvt
