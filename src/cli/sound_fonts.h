#pragma once

#include <string>

#include "options.h"
#include "qvt/playback/synth_settings.h"

namespace qvt::cli {

// The SoundFonts a command's --soundfont options name, in order; else QVT_SOUNDFONT's; else
// none (the system's default ones).
SoundFontStack soundFontChoice(const ParsedArgs& args);

// The paths of a stack, the bottom first, separated by commas.
std::string soundFontNames(const SoundFontStack& soundFonts);

// Warns on standard error, as `command`, when the SoundFonts lack General MIDI's tones or its
// Standard kit (a GS add-on alone: its songs would play silent). A file whose preset headers
// cannot be read is left to the synth's load, which says so.
void warnOfMissingGeneralMidi(const char* command, const SoundFontStack& soundFonts);

}  // namespace qvt::cli
