#include "sound_fonts.h"

#include <cstdio>

#include "i18n.h"
#include "qvt/core/error.h"

namespace qvt::cli {

SoundFontStack soundFontChoice(const ParsedArgs& args) {
    const SoundFontStack named = args.values("soundfont");
    return named.empty() ? soundFontSetting() : named;
}

std::string soundFontNames(const SoundFontStack& soundFonts) {
    std::string names;
    for (const std::string& path : soundFonts) names += (names.empty() ? "" : ", ") + path;
    return names;
}

void warnOfMissingGeneralMidi(const char* command, const SoundFontStack& soundFonts) {
    GeneralMidiCoverage coverage;
    try {
        coverage = generalMidiCoverage(soundFonts);
    } catch (const Error&) {
        return;
    }
    if (coverage.complete()) return;
    const std::string tones =
        format(trn("%s of General MIDI's 128 tones", "%s of General MIDI's 128 tones",
                   unsigned(coverage.missingTones)),
               std::to_string(coverage.missingTones).c_str());
    std::string missing;
    if (coverage.missingTones > 0 && !coverage.standardKit)
        missing = format(tr("%s and the Standard drum kit"), tones.c_str());
    else if (coverage.missingTones > 0)
        missing = tones;
    else
        missing = tr("the Standard drum kit");
    std::fprintf(stderr, "%s: %s\n", command,
                 format(trn("warning: the SoundFont %s lacks %s, so parts that need them play "
                            "nothing; give a General MIDI SoundFont first (--soundfont "
                            "GM.sf2 --soundfont ADD-ON.sf2, or QVT_SOUNDFONT=GM.sf2:ADD-ON.sf2)",
                            "warning: the SoundFonts %s lack %s, so parts that need them play "
                            "nothing; give a General MIDI SoundFont first (--soundfont "
                            "GM.sf2 --soundfont ADD-ON.sf2, or QVT_SOUNDFONT=GM.sf2:ADD-ON.sf2)",
                            soundFonts.size()),
                        soundFontNames(soundFonts).c_str(), missing.c_str())
                     .c_str());
}

}  // namespace qvt::cli
