#pragma once

namespace qvt {

// Turns off what FluidSynth and the ALSA library print on standard error of their own accord:
// it is in English whatever the user's language, and every failure it describes reaches the
// program as a qvt::Error anyway. QVT_VERBOSE=1 keeps it, for finding out what a library said.
void silenceSoundLibraryDiagnostics();

}  // namespace qvt
