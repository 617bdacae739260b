#include "fluid_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "error.h"
#include "midi_constants.h"

namespace qvt {

void configureSynthSettings(fluid_settings_t* settings) {
    fluid_settings_setint(settings, "synth.midi-channels", 16);
    fluid_settings_setint(settings, "synth.lock-memory", 0);  // fails silently for normal users
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);  // causes dropouts
    fluid_settings_setint(settings, "synth.cpu-cores", 1);  // more cores rendered slower
}

namespace {

bool readableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string findSoundFont(const std::string& requested) {
    std::vector<std::string> candidates;
    if (!requested.empty()) {
        candidates.push_back(requested);
    } else {
        fluid_settings_t* settings = new_fluid_settings();
        char* fromSettings = nullptr;
        if (settings &&
            fluid_settings_dupstr(settings, "synth.default-soundfont", &fromSettings) == FLUID_OK &&
            fromSettings) {
            candidates.emplace_back(fromSettings);
            fluid_free(fromSettings);
        }
        if (settings) delete_fluid_settings(settings);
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

FluidSynthTarget::FluidSynthTarget(fluid_synth_t* synth)
    : synth_(synth), channels_(fluid_synth_count_midi_channels(synth)) {}

void FluidSynthTarget::send(const MidiEvent& event, ByteView payload) {
    if (event.kind == MidiEvent::Kind::SysEx) {
        // Only complete messages; FluidSynth wants them without F0 and F7.
        if (event.status == midi::kSysEx && payload.size() >= 2 &&
            payload.back() == midi::kSysExContinuation) {
            fluid_synth_sysex(synth_, reinterpret_cast<const char*>(payload.data()),
                              int(payload.size() - 1), nullptr, nullptr, nullptr, 0);
        }
        return;
    }
    if (event.kind != MidiEvent::Kind::Channel) return;
    const int channel = midi::channelOf(event.status);
    switch (midi::messageType(event.status)) {
        case midi::kNoteOff:
            fluid_synth_noteoff(synth_, channel, event.data1);
            break;
        case midi::kNoteOn:
            fluid_synth_noteon(synth_, channel, event.data1, event.data2);  // velocity 0: off
            break;
        case midi::kKeyPressure:
            fluid_synth_key_pressure(synth_, channel, event.data1, event.data2);
            break;
        case midi::kControlChange:
            fluid_synth_cc(synth_, channel, event.data1, event.data2);
            break;
        case midi::kProgramChange:
            fluid_synth_program_change(synth_, channel, event.data1);
            break;
        case midi::kChannelPressure:
            fluid_synth_channel_pressure(synth_, channel, event.data1);
            break;
        case midi::kPitchBend:
            fluid_synth_pitch_bend(synth_, channel, event.data1 | (event.data2 << 7));
            break;
        default:
            break;
    }
}

void FluidSynthTarget::releaseAll() {
    for (int channel = 0; channel < channels_; ++channel) {
        // Pedals first, or the notes they hold would ring on.
        fluid_synth_cc(synth_, channel, 64, 0);
        fluid_synth_cc(synth_, channel, 66, 0);
        fluid_synth_all_notes_off(synth_, channel);
    }
}

void FluidSynthTarget::silenceAll() {
    fluid_synth_all_sounds_off(synth_, -1);
}

void FluidSynthTarget::reset() {
    fluid_synth_system_reset(synth_);
    // FluidSynth 2.3 lets voices play on when a system reset follows all-sounds-off: cut them
    // again.
    fluid_synth_all_sounds_off(synth_, -1);
}

void FluidSynthTarget::render(float* left, float* right, int frames) {
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
}

bool FluidSynthTarget::sounding() const {
    return fluid_synth_get_active_voice_count(synth_) > 0;
}

int FluidSynthTarget::quantum() const {
    return fluid_synth_get_internal_bufsize(synth_);
}

}  // namespace qvt
