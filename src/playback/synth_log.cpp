#include "synth_log.h"

#include <fluidsynth.h>

namespace qvt {

void silenceSynthDiagnostics() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
}

}  // namespace qvt
