#include "qvt/playback/synth_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "qvt/core/error.h"
#include "sound_module.h"

namespace qvt {

SynthSettings::SynthSettings() : settings_(new_fluid_settings()) {
    // Two ports of 16 channels, as a 32-part module.
    fluid_settings_setint(settings_, "synth.midi-channels", SoundModule::kMaxChannels);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);  // fails silently for normal users
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 0);  // causes dropouts
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);  // more cores rendered slower
    double rate = sampleRate_;
    fluid_settings_getnum(settings_, "synth.sample-rate", &rate);
    sampleRate_ = int(std::lround(rate));
}

SynthSettings::~SynthSettings() {
    delete_fluid_settings(settings_);
}

FluidSynthPtr SynthSettings::makeSynth() const {
    FluidSynthPtr synth(settings_ ? new_fluid_synth(settings_) : nullptr);
    if (!synth) throw Error(Error::Code::SynthCreateFailed);
    return synth;
}

LoadedSynth::LoadedSynth(const std::string& soundFontPath) : synth_(settings_.makeSynth()) {
    loadSoundFont(synth_.get(), soundFontPath);
}

namespace {

bool readableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string soundFontSetting() {
    const char* value = std::getenv("QVT_SOUNDFONT");
    return value ? value : "";
}

std::string findSoundFont(const std::string& requested) {
    std::vector<std::string> candidates;
    if (!requested.empty()) {
        candidates.push_back(requested);
    } else {
        const SynthSettings settings;
        char* fromSettings = nullptr;
        if (settings.get() &&
            fluid_settings_dupstr(settings.get(), "synth.default-soundfont", &fromSettings) ==
                FLUID_OK &&
            fromSettings) {
            candidates.emplace_back(fromSettings);
            fluid_free(fromSettings);
        }
        for (const char* path :
             {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
              "/usr/share/soundfonts/default.sf2"}) {
            if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
                candidates.emplace_back(path);
        }
    }
    for (const std::string& path : candidates) {
        if (readableFile(path)) return path;
    }
    throw Error(Error::Code::SoundFontNotFound).items(candidates);
}

void loadSoundFont(fluid_synth_t* synth, const std::string& path) {
    if (fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED)
        throw Error(Error::Code::SoundFontLoadFailed).path(path);
}

}  // namespace qvt
