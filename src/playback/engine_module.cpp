#include "qvt/device/engine_module.h"

#include "qvt/playback/synth_log.h"
#include "synth_device.h"

extern "C" __attribute__((visibility("default"))) qvt::SequencerDevice*
qvt_prepared_engine_device() {
    // The window reports every failure in its own boxes; the libraries' lines would only clutter
    // the standard error of whatever started it.
    qvt::silenceSoundLibraryDiagnostics();
    qvt::SynthDevice& device = qvt::defaultSequencerDevice();
    device.engine().prepare();
    return &device;
}
