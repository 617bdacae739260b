#pragma once

// A synthesizer without a SoundFont behind the module layer, and the whole state the two hold,
// named value by value: to tell whether a song played to some point and a seek to that point
// leave the same synthesizer behind. Nothing sounds, so nothing needs rendering.

#include <fluidsynth.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chase.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/synth_settings.h"
#include "sound_module.h"

namespace qvt::test {

using SynthState = std::vector<std::pair<std::string, double>>;

class BareModule {
public:
    BareModule() : synth_(settings().makeSynth()), module_(synth_.get()) {}

    fluid_synth_t* synth() const { return synth_.get(); }
    SoundModule& module() { return module_; }

    // As the scheduler starts a song: the synth silenced and reset.
    void reset() {
        fluid_synth_all_sounds_off(synth_.get(), -1);
        module_.reset();
    }
    void send(const MidiSong& song, size_t from, size_t to) {
        for (size_t i = from; i < to && i < song.events.size(); ++i) {
            const MidiEvent& e = song.events[i];
            if (e.kind != MidiEvent::Kind::Meta) module_.send(e, song.payload(e));
        }
    }
    // The song played from its start to just before `timeUs`, notes and all.
    void playTo(const MidiSong& song, int64_t timeUs) {
        reset();
        send(song, 0, firstEventAt(song, timeUs));
    }
    // What a seek to `timeUs` sends: the reset, then the chase.
    void seekTo(const MidiSong& song, int64_t timeUs) {
        reset();
        const auto chase = makeChase(song, timeUs);
        send(*chase, 0, chase->events.size());
    }

    SynthState state() {
        module_.flush();
        SynthState out = module_.state();
        fluid_synth_t* s = synth_.get();
        auto add = [&out](const std::string& name, double value) { out.emplace_back(name, value); };
        for (int ch = 0; ch < fluid_synth_count_midi_channels(s); ++ch) {
            const std::string p = "synth ch" + std::to_string(ch) + " ";
            int value = 0;
            for (int cc = 0; cc < 128; ++cc) {
                // The portamento time the module gives the synth before each note that glides,
                // and the synth's own key of CC84, which only a note that sounds spends (none
                // sounds here): the module's state holds both. Nor the mode messages' values:
                // what they set is the channel's mode, below.
                if (cc == 5 || cc == 37 || cc == 84 || cc >= 124) continue;
                fluid_synth_get_cc(s, ch, cc, &value);
                add(p + "cc" + std::to_string(cc), value);
            }
            int font = 0, bank = 0, preset = 0;
            fluid_synth_get_program(s, ch, &font, &bank, &preset);
            add(p + "bank", bank);
            add(p + "preset", preset);
            fluid_synth_get_pitch_bend(s, ch, &value);
            add(p + "bend", value);
            fluid_synth_get_pitch_wheel_sens(s, ch, &value);
            add(p + "bend range", value);
            for (int gen = 0; gen < GEN_LAST; ++gen)
                add(p + "gen" + std::to_string(gen), double(fluid_synth_get_gen(s, ch, gen)));
            int basic = 0, mode = 0, val = 0;
            fluid_synth_get_basic_channel(s, ch, &basic, &mode, &val);
            add(p + "basic channel", basic);
            add(p + "mode", mode);
            add(p + "mode channels", val);
            fluid_synth_get_legato_mode(s, ch, &value);
            add(p + "legato", value);
            fluid_synth_get_portamento_mode(s, ch, &value);
            add(p + "portamento mode", value);
            fluid_synth_get_breath_mode(s, ch, &value);
            add(p + "breath", value);
        }
        add("synth gain", double(fluid_synth_get_gain(s)));
        double v = 0;
        fluid_synth_get_reverb_group_roomsize(s, -1, &v);
        add("reverb room", v);
        fluid_synth_get_reverb_group_damp(s, -1, &v);
        add("reverb damp", v);
        fluid_synth_get_reverb_group_width(s, -1, &v);
        add("reverb width", v);
        fluid_synth_get_reverb_group_level(s, -1, &v);
        add("reverb level", v);
        int n = 0;
        fluid_synth_get_chorus_group_nr(s, -1, &n);
        add("chorus voices", n);
        fluid_synth_get_chorus_group_level(s, -1, &v);
        add("chorus level", v);
        fluid_synth_get_chorus_group_speed(s, -1, &v);
        add("chorus speed", v);
        fluid_synth_get_chorus_group_depth(s, -1, &v);
        add("chorus depth", v);
        fluid_synth_get_chorus_group_type(s, -1, &n);
        add("chorus type", n);
        return out;
    }

private:
    static const SynthSettings& settings() {
        static const SynthSettings settings = [] {
            fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
            fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
            return SynthSettings();
        }();
        return settings;
    }

    FluidSynthPtr synth_;
    SoundModule module_;
};

// The values in which two states differ, as "name: a against b", at most `most` of them.
inline std::vector<std::string> differences(const SynthState& a, const SynthState& b,
                                            size_t most = 8) {
    std::vector<std::string> out;
    for (size_t i = 0; i < a.size() && i < b.size() && out.size() < most; ++i)
        if (a[i].first != b[i].first || a[i].second != b[i].second)
            out.push_back(a[i].first + ": " + std::to_string(a[i].second) + " against " +
                          std::to_string(b[i].second));
    if (a.size() != b.size()) out.push_back("the states are of different sizes");
    return out;
}

}  // namespace qvt::test
