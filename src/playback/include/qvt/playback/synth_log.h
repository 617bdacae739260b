#pragma once

namespace qvt {

// Turns off what FluidSynth and the ALSA library print on standard error of their own accord:
// it is in English whatever the user's language, and every failure it describes reaches the
// program as a qvt::Error anyway.
void silenceSoundLibraryDiagnostics();

}  // namespace qvt
