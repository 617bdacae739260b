#include "qvt/playback/synth_log.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef QVT_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace qvt {

namespace {

#ifdef QVT_HAVE_ALSA
// The signature must match ALSA's handler type, varargs included.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

void ignoreJackMessage(const char*) {}

// FluidSynth's JACK output brings the JACK client library in; its messages are set through
// functions of its own, reached here without linking it.
void silenceJack() {
    void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!jack) return;
    using SetFunction = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<SetFunction>(dlsym(jack, name))) set(&ignoreJackMessage);
    dlclose(jack);
}

}  // namespace

void silenceSoundLibraryDiagnostics() {
    // Trying the JACK output when no JACK server runs would start one, which takes the sound card
    // from the desktop's server and writes dozens of lines of its own; a user who wants that
    // sets JACK_NO_START_SERVER otherwise.
    setenv("JACK_NO_START_SERVER", "1", 0);
    const char* verbose = std::getenv("QVT_VERBOSE");
    if (verbose && *verbose && std::strcmp(verbose, "0") != 0) return;
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
#ifdef QVT_HAVE_ALSA
    snd_lib_error_set_handler(ignoreAlsaError);
#endif
    silenceJack();
}

}  // namespace qvt
