#include "qvt/device/engine_module.h"

#include "synth_device.h"

extern "C" __attribute__((visibility("default"))) qvt::SequencerDevice*
qvt_prepared_engine_device() {
    qvt::SynthDevice& device = qvt::defaultSequencerDevice();
    device.engine().prepare();
    return &device;
}
