#include "qvt/playback/synth_log.h"

#include <fluidsynth.h>

#ifdef QVT_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace qvt {

namespace {

#ifdef QVT_HAVE_ALSA
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

void silenceSoundLibraryDiagnostics() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
#ifdef QVT_HAVE_ALSA
    snd_lib_error_set_handler(ignoreAlsaError);
#endif
}

}  // namespace qvt
