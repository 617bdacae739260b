// The reader followed by the scheduler over the whole song, into a target that records nothing.
// A song lasts at most a day: at 1 kHz that is 86 million frames in blocks of a million. Then
// every event of the song through the module layer of a real synthesizer (without a SoundFont,
// so that nothing sounds and nothing needs rendering).
#include <cstdint>
#include <memory>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/synth_settings.h"
#include "song_scheduler.h"
#include "sound_module.h"

namespace {

class NullTarget : public qvt::SynthTarget {
public:
    void send(const qvt::MidiEvent& e, qvt::ByteView payload) override {
        sent_ += e.status + payload.size();
    }
    void releaseAll() override {}
    void silenceAll() override {}
    void reset() override {}
    void render(float*, float*, int) override {}
    bool sounding() const override { return false; }

private:
    uint64_t sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::shared_ptr<const qvt::MidiSong> song;
    try {
        song = std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(data, size));
    } catch (const qvt::Error&) {
        return 0;
    }
    NullTarget target;
    qvt::SongScheduler scheduler(target, 1000, 64, 0.5, 0.1);
    int ended = 0;
    scheduler.start(song, [&ended](const qvt::PlayEnd&) { ++ended; });
    static float left[1 << 20], right[1 << 20];
    for (int block = 0; block < 100 && scheduler.active(); ++block)
        scheduler.render(left, right, 1 << 20);
    if (scheduler.active() || ended != 1) __builtin_trap();

    static const qvt::SynthSettings settings = [] {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        return qvt::SynthSettings();
    }();
    static const qvt::FluidSynthPtr synth = settings.makeSynth();
    static qvt::SoundModule module(synth.get());
    module.reset();
    for (const qvt::MidiEvent& event : song->events) module.send(event, song->payload(event));
    module.flush();
    return 0;
}
