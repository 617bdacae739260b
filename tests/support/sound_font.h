#pragma once

#include "error.h"
#include "fluid_target.h"

// Whether the system has a SoundFont to sound with; tests of real sound skip without one.
inline bool haveSoundFont() {
    try {
        qvt::findSoundFont("");
        return true;
    } catch (const qvt::Error&) {
        return false;
    }
}
