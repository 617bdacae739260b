#pragma once

#include "qvt/playback/engine_device.h"
#include "qvt/playback/synth_engine.h"

namespace qvt {

// The sequencer device of the program: MIDI files read by our own reader and played on the
// process's SynthEngine. Its open() throws, besides the reader's errors (engine_device.h), the
// engine's when there is no SoundFont or no sound output.
class SynthDevice : public EngineDevice<SynthEngine> {
public:
    using EngineDevice::EngineDevice;
};

// The device of the running program, made on first use together with its engine. The engine
// prepares the SoundFont and the sound output on a thread of its own once engine().prepare() is
// called (the program does so once its window is on the screen, so that loading does not compete
// with the window) or, at the latest, when the first song is opened. Lives until the program
// exits.
SynthDevice& defaultSequencerDevice();

}  // namespace qvt
