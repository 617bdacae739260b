#include "qvt/playback/synth_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "preset_map.h"
#include "qvt/core/error.h"
#include "qvt/core/file_io.h"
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

LoadedSynth::LoadedSynth(const SoundFontStack& soundFonts) : synth_(settings_.makeSynth()) {
    loadSoundFonts(synth_.get(), soundFonts);
}

namespace {

bool readableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

const char* const kGsAddOn = "/usr/share/sounds/sf2/FluidR3_GS.sf2";

}  // namespace

SoundFontStack soundFontSetting() {
    const char* value = std::getenv("QVT_SOUNDFONT");
    SoundFontStack stack;
    if (!value) return stack;
    const std::string list(value);
    size_t from = 0;
    while (from <= list.size()) {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from) stack.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    return stack;
}

SoundFontStack findSoundFonts(const SoundFontStack& requested) {
    if (!requested.empty()) {
        for (const std::string& path : requested)
            if (!readableFile(path)) throw Error(Error::Code::SoundFontNotFound).items({path});
        return requested;
    }
    // Debian's SF2 alternative before FluidSynth's own default, which is Debian's SF3
    // alternative: that one is won by whatever large SoundFont is installed last, laid out as
    // its maker chose (a marching kit where GS has its SFX kit) and several times the memory.
    std::vector<std::string> candidates{"/usr/share/sounds/sf2/default-GM.sf2",
                                        "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    const SynthSettings settings;
    char* fromSettings = nullptr;
    if (settings.get() &&
        fluid_settings_dupstr(settings.get(), "synth.default-soundfont", &fromSettings) ==
            FLUID_OK &&
        fromSettings) {
        candidates.emplace_back(fromSettings);
        fluid_free(fromSettings);
    }
    candidates.emplace_back("/usr/share/soundfonts/default.sf2");
    for (const std::string& path : candidates) {
        if (!readableFile(path)) continue;
        SoundFontStack stack{path};
        if (readableFile(kGsAddOn) && realPath(path) != realPath(kGsAddOn))
            stack.emplace_back(kGsAddOn);
        return stack;
    }
    throw Error(Error::Code::SoundFontNotFound).items(candidates);
}

namespace {

// Throws unless `path` is a RIFF file of SoundFont data ("sfbk", SF2 and SF3) or of DLS
// instruments ("DLS "), which FluidSynth loads; anything else it would hand to every loader it
// has, and one of those writes a library's "CRITICAL" line on standard error before it fails.
void checkSoundFontFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw Error(Error::Code::SoundFontLoadFailed).path(path).systemError(errno);
    char head[12] = {};
    const bool riff = ::read(fd.get(), head, sizeof head) == ssize_t(sizeof head) &&
                      std::memcmp(head, "RIFF", 4) == 0;
    if (!riff || (std::memcmp(head + 8, "sfbk", 4) != 0 && std::memcmp(head + 8, "DLS ", 4) != 0))
        throw Error(Error::Code::NotASoundFont).path(path);
}

}  // namespace

void loadSoundFonts(fluid_synth_t* synth, const SoundFontStack& soundFonts) {
    for (const std::string& path : soundFonts) {
        checkSoundFontFile(path);
        if (fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED)
            throw Error(Error::Code::SoundFontLoadFailed).path(path);
    }
}

GeneralMidiCoverage generalMidiCoverage(const SoundFontStack& soundFonts) {
    PresetMap presets;
    for (const std::string& path : soundFonts) presets |= PresetMap::read(path);
    return {presets.missingGmTones(), presets.hasStandardKit()};
}

}  // namespace qvt
