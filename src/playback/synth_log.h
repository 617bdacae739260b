#pragma once

namespace qvt {

// Turns off FluidSynth's own diagnostics on standard error: they are in English whatever the
// user's language, and every failure they describe reaches the program as a qvt::Error anyway.
void silenceSynthDiagnostics();

}  // namespace qvt
