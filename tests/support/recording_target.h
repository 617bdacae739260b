#pragma once

// A synthesizer target that writes down what it is sent and at which frame, for the scheduler's
// tests.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "qvt/core/midi_file.h"
#include "qvt/playback/synth_target.h"

namespace qvt::test {

struct Recorded {
    int64_t frame;
    std::string what;
    bool operator==(const Recorded& o) const { return frame == o.frame && what == o.what; }
};

inline std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << r.what << "@" << r.frame;
}

// Renders every frame at 0.5, so that gains show in the output.
class Recorder : public SynthTarget {
public:
    void send(const MidiEvent& e, ByteView payload) override {
        char text[32];
        if (e.kind == MidiEvent::Kind::SysEx)
            snprintf(text, sizeof text, "sysex %zu", payload.size());
        else
            snprintf(text, sizeof text, "%02X %d %d", e.status, e.data1, e.data2);
        log.push_back({frame, text});
    }
    void releaseAll() override { log.push_back({frame, "release"}); }
    void silenceAll() override { log.push_back({frame, "silence"}); }
    void reset() override { log.push_back({frame, "reset"}); }
    void render(float* left, float* right, int frames) override {
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.5f;
        frame += frames;
    }
    bool sounding() const override { return ringing; }

    int64_t frame = 0;
    bool ringing = false;
    std::vector<Recorded> log;
};

}  // namespace qvt::test
