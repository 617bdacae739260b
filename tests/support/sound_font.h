#pragma once

#include "qvt/core/error.h"
#include "qvt/playback/synth_settings.h"

// Whether the system has a SoundFont to sound with; tests of real sound skip without one.
inline bool haveSoundFont() {
    try {
        qvt::findSoundFonts({});
        return true;
    } catch (const qvt::Error&) {
        return false;
    }
}

#define REQUIRE_SOUNDFONT() \
    if (!haveSoundFont())   \
    GTEST_SKIP() << "no General MIDI SoundFont installed (e.g. Debian's fluid-soundfont-gm)"
