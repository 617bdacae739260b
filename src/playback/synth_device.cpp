#include "synth_device.h"

namespace qvt {

SynthDevice& defaultSequencerDevice() {
    static SynthEngine engine([] {
        EngineOptions options = EngineOptions::fromEnvironment();
        options.prepareAtOnce = false;
        return options;
    }());
    static SynthDevice device(engine);
    return device;
}

}  // namespace qvt
