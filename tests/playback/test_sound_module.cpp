// Songs written for GS, XG and GM2 modules sound as written: each song of the table is rendered
// through the real synthesizer and compared, sample by sample, with the same notes written in
// plain General MIDI. Needs a General MIDI SoundFont; skipped without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fluid_target.h"
#include "midi_bytes.h"
#include "module_messages.h"
#include "offline_render.h"
#include "sound_font.h"
#include "synth_engine.h"

namespace {

using namespace qvt::test;
using Kind = qvt::ModuleMessage::Kind;

// --- songs, at 1 ms per tick ---

Bytes sysexOf(const Bytes& body) {
    return sysex(0, cat({body, {0xF7}}));
}

// A GS data set message with its checksum.
Bytes gs(uint8_t device, std::initializer_list<uint8_t> addressAndData) {
    Bytes body{0x41, device, 0x42, 0x12};
    int sum = 0;
    for (uint8_t b : addressAndData) {
        body.push_back(b);
        sum += b;
    }
    body.push_back(uint8_t((128 - sum % 128) % 128));
    return sysexOf(body);
}

const Bytes kGsReset = gs(0x10, {0x40, 0x00, 0x7F, 0x00});
const Bytes kXgOn = sysexOf({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});
const Bytes kGm2On = sysexOf({0x7E, 0x7F, 0x09, 0x03});

// Kick, snare and hats for 1.6 s: a pattern no melodic program sounds like.
Bytes drumPattern(int ch) {
    Bytes out;
    for (int beat = 0; beat < 8; ++beat) {
        const int key = beat % 2 ? 38 : 36;
        out = cat({out, noteOn(beat ? 100 : 10, ch, key, 110), noteOn(0, ch, 42, 90),
                   noteOff(100, ch, key), noteOff(0, ch, 42)});
    }
    return out;
}

// A piano line of 1.6 s, `shift` semitones up.
Bytes melody(int ch, int shift = 0) {
    Bytes out;
    for (int key : {60, 64, 67, 72, 67, 64, 62, 60}) {
        out = cat({out, noteOn(out.empty() ? 10 : 0, ch, key + shift, 100),
                   noteOff(200, ch, key + shift)});
    }
    return out;
}

// One track: set-up events, then notes, then a second of silence to let them ring.
Bytes song(std::initializer_list<Bytes> parts) {
    Bytes body = tempo(0, 600000);
    for (const Bytes& p : parts) body = cat({body, p});
    return smf(0, 600, {cat({body, endOfTrack(1000)})});
}

// The same with no reverb: the reverb's delay lines are modulated, and a reset leaves their
// phase where it was, so that a synth that has played before plays a reverberated song slightly
// otherwise (the same song twice correlates at about 0.975).
Bytes dryMelody(int ch) {
    return cat({controlChange(0, ch, 91, 0), melody(ch)});
}

Bytes rpnFineTune(int ch, int msb) {
    return cat({controlChange(0, ch, 101, 0), controlChange(0, ch, 100, 1),
                controlChange(0, ch, 38, 0), controlChange(0, ch, 6, msb)});
}

// --- rendering ---

class ModuleRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveSoundFont()) return;
        loaded_ = std::make_unique<qvt::LoadedSynth>(qvt::findSoundFont(""));
        synth_ = loaded_->get();
    }
    static void TearDownTestSuite() {
        synth_ = nullptr;
        loaded_.reset();
    }

    // The mono mix of a song played on a new synth. The reverb's delay lines are modulated,
    // and a reset leaves their phase where it was: a synth that has played before sounds
    // slightly otherwise. The SoundFont's samples stay loaded in the suite's own synth.
    static std::vector<float> render(const Bytes& file) {
        const qvt::MidiSong song = qvt::parseMidiFile(file);
        const qvt::LoadedSynth fresh(qvt::findSoundFont(""));
        qvt::FluidSynthTarget target(fresh.get());
        target.reset();
        std::vector<float> out;
        qvt::renderSong(song, target, 44100,
                        [&out](const float* left, const float* right, int frames) {
                            for (int i = 0; i < frames; ++i) out.push_back(left[i] + right[i]);
                        });
        return out;
    }

    static std::unique_ptr<qvt::LoadedSynth> loaded_;
    static fluid_synth_t* synth_;
};

std::unique_ptr<qvt::LoadedSynth> ModuleRender::loaded_;
fluid_synth_t* ModuleRender::synth_ = nullptr;

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The level of `a` against `b`, over the length both have.
double level(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    double aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return bb > 0 ? std::sqrt(aa / bb) : 0;
}

struct Case {
    const char* what;
    Bytes song;
    Bytes reference;
    double level = 1.0;  // the song's level against the reference's
};

TEST_F(ModuleRender, SongsSoundAsTheirPlainGeneralMidiReference) {
    REQUIRE_SOUNDFONT();
    const std::vector<Case> cases = {
        {"GS rhythm part on part 11",
         song({kGsReset, gs(0x10, {0x40, 0x1A, 0x15, 0x02}), drumPattern(10)}),
         song({drumPattern(9)})},
        {"GS rhythm part, device 0x1F, without a reset",
         song({gs(0x1F, {0x40, 0x1A, 0x15, 0x01}), drumPattern(10)}), song({drumPattern(9)})},
        {"GS rhythm part of the second port leaves the first port's part alone",
         song({kGsReset, gs(0x10, {0x50, 0x1A, 0x15, 0x02}), melody(10)}), song({melody(10)})},
        {"GS rhythm part back to normal",
         song({kGsReset, gs(0x10, {0x40, 0x1A, 0x15, 0x02}), gs(0x10, {0x40, 0x1A, 0x15, 0x00}),
               melody(10)}),
         song({melody(10)})},
        {"XG drum kit on channel 11",
         song({kXgOn, controlChange(0, 10, 0, 127), programChange(0, 10, 0), drumPattern(10)}),
         song({drumPattern(9)})},
        {"XG part mode drums on channel 4",
         song({kXgOn, sysexOf({0x43, 0x10, 0x4C, 0x08, 0x03, 0x07, 0x01}), drumPattern(3)}),
         song({drumPattern(9)})},
        {"GM2 rhythm kit on channel 3",
         song({kGm2On, controlChange(0, 2, 0, 120), programChange(0, 2, 0), drumPattern(2)}),
         song({drumPattern(9)})},
        {"GM2 rhythm bank without any reset",
         song({controlChange(0, 2, 0, 120), programChange(0, 2, 0), drumPattern(2)}),
         song({drumPattern(9)})},
        {"GM2 melody bank on channel 10",
         song({kGm2On, controlChange(0, 9, 0, 121), programChange(0, 9, 0), melody(9)}),
         song({melody(0)})},
        {"GS master volume 32 of 127",
         song({kGsReset, gs(0x10, {0x40, 0x00, 0x04, 32}), melody(0)}), song({melody(0)}),
         32 / 127.0},
        {"universal master volume 32 of 127",
         song({sysexOf({0x7F, 0x7F, 0x04, 0x01, 0x00, 32}), melody(0)}), song({melody(0)}),
         4096 / 16383.0},
        {"master coarse tuning +2 leaves the drums alone",
         song({sysexOf({0x7F, 0x7F, 0x04, 0x04, 0x00, 0x42}), melody(0), drumPattern(9)}),
         song({melody(0, 2), drumPattern(9)})},
        {"GS master key shift -3 on a melody held over the change",
         song({gs(0x10, {0x40, 0x00, 0x05, 0x40 - 3}), noteOn(10, 0, 60, 100),
               gs(0x10, {0x40, 0x00, 0x05, 0x40}), noteOff(500, 0, 60), melody(0)}),
         song({noteOn(10, 0, 57, 100), noteOff(500, 0, 57), melody(0)})},
        {"master fine tuning +50 cents on top of the channel's own",
         song({sysexOf({0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60}), rpnFineTune(0, 0x50), melody(0)}),
         song({rpnFineTune(0, 0x70), melody(0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> got = render(c.song);
        const std::vector<float> want = render(c.reference);
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(level(got, want), c.level, 0.02 * c.level);
    }
}

// The second port plays on channels of its own: the same channel number on two ports gives two
// instruments.
TEST_F(ModuleRender, SecondPortPlaysOnChannelsOfItsOwn) {
    REQUIRE_SOUNDFONT();
    const Bytes port0 = meta(0, 0x21, {0});
    const Bytes port1 = meta(0, 0x21, {1});
    const Bytes twoPorts = smf(1, 600,
                               {cat({tempo(0, 600000), endOfTrack(3000)}),
                                cat({port0, programChange(0, 0, 0), melody(0), endOfTrack()}),
                                cat({port1, programChange(0, 0, 56), melody(0), endOfTrack()})});
    const Bytes onePort = smf(1, 600,
                              {cat({tempo(0, 600000), endOfTrack(3000)}),
                               cat({programChange(0, 0, 0), melody(0), endOfTrack()}),
                               cat({programChange(0, 1, 56), melody(1), endOfTrack()})});
    EXPECT_GT(correlation(render(twoPorts), render(onePort)), 0.99);
}

// What one song set up is gone when the next begins: the mode, its drum channel, its master
// volume and tuning.
TEST_F(ModuleRender, NothingLeaksIntoTheNextSong) {
    REQUIRE_SOUNDFONT();
    const Bytes plain = song({dryMelody(10)});
    const std::vector<float> alone = render(plain);
    const qvt::MidiSong first = qvt::parseMidiFile(
        song({kXgOn, controlChange(0, 10, 0, 127), programChange(0, 10, 0),
              sysexOf({0x7F, 0x7F, 0x04, 0x01, 0x00, 32}),
              sysexOf({0x7F, 0x7F, 0x04, 0x04, 0x00, 0x40 + 5}), drumPattern(10)}));
    const qvt::MidiSong next = qvt::parseMidiFile(plain);
    qvt::FluidSynthTarget target(synth_);
    target.reset();
    qvt::SongScheduler scheduler(target, 44100);
    std::vector<float> left(1024), right(1024), after;
    for (const qvt::MidiSong* s : {&first, &next}) {
        after.clear();
        scheduler.start(std::shared_ptr<const qvt::MidiSong>(s, [](const qvt::MidiSong*) {}));
        while (scheduler.active()) {
            scheduler.render(left.data(), right.data(), 1024);
            for (size_t i = 0; i < left.size(); ++i) after.push_back(left[i] + right[i]);
        }
    }
    // The chorus runs on from song to song: the same song rendered twice correlates at about
    // 0.998, a leaked drum kit or tuning at under 0.5.
    EXPECT_GT(correlation(after, alone), 0.99);
    EXPECT_NEAR(level(after, alone), 1.0, 0.02);
}

// Through the engine, as the player plays them: an XG song with a drum kit on channel 11, then
// in continuous play a plain song with a piano there. The second sounds as its own render.
TEST(ModuleEngine, ContinuousPlayStartsTheNextSongClean) {
    REQUIRE_SOUNDFONT();
    // 2560 ms, a whole number of synthesizer blocks: the second song starts on the block grid,
    // as it does when rendered alone.
    const auto xg = std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
        smf(0, 600,
            {cat({tempo(0, 600000), kXgOn, controlChange(0, 10, 0, 127), programChange(0, 10, 0),
                  sysexOf({0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 32}), drumPattern(10),
                  endOfTrack(2560 - 1510)})})));
    ASSERT_EQ(xg->lengthUs, 2560000);
    const auto plain =
        std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(song({dryMelody(10)})));

    std::mutex outMutex;
    std::vector<float> out;  // mono, from the engine's first frame on
    std::atomic<int> ends{0};
    std::atomic<bool> nextStarted{false};
    qvt::EngineOptions options;
    options.driver = "file";
    options.fileRealTime = true;
    options.monitor = [&](const float* left, const float* right, int frames, int64_t at) {
        // Once the end is announced, the output waits for the next song to be started, as an
        // unloaded machine would be in time to.
        for (int i = 0; i < 5000 && ends.load() == 1 && !nextStarted.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The first blocks come out of the limiter's delay line: before the clock's frame 0.
        std::lock_guard<std::mutex> lock(outMutex);
        if (at + frames <= 0) return;
        out.resize(size_t(at + frames));
        for (int i = int(std::max<int64_t>(0, -at)); i < frames; ++i)
            out[size_t(at + i)] = left[i] + right[i];
    };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    ASSERT_TRUE(engine.start(xg, [&] { ++ends; }));
    eventually([&] { return ends.load() >= 1; });
    nextStarted = true;  // the notice is taken: the output goes on
    ASSERT_TRUE(engine.start(plain, [&] { ++ends; }));
    const std::optional<qvt::PlayEnd> firstEnd = engine.lastEnd();
    eventually([&] { return ends.load() >= 2 && !engine.sounding(); });
    ASSERT_EQ(ends.load(), 2);
    const std::optional<qvt::PlayEnd> secondEnd = engine.lastEnd();
    ASSERT_TRUE(firstEnd && secondEnd);
    EXPECT_EQ(secondEnd->startSample, firstEnd->endSample);

    std::vector<float> alone;
    {
        const qvt::LoadedSynth synth(qvt::findSoundFont(""));
        qvt::FluidSynthTarget target(synth.get());
        qvt::renderSong(
            *plain, target, 44100,
            [&alone](const float* left, const float* right, int frames) {
                for (int i = 0; i < frames; ++i) alone.push_back(left[i] + right[i]);
            },
            target.quantum());
    }

    std::lock_guard<std::mutex> lock(outMutex);
    ASSERT_LT(size_t(secondEnd->startSample), out.size());
    const std::vector<float> second(out.begin() + secondEnd->startSample, out.end());
    EXPECT_GT(correlation(second, alone), 0.99);
    EXPECT_NEAR(level(second, alone), 1.0, 0.02);
}

// Device numbers are not checked: a song's messages are meant for whatever module plays it.
TEST(ModuleMessages, DecodesWhateverTheDeviceNumber) {
    struct Row {
        Bytes message;  // after F0, with F7
        Kind kind;
        double value;
        int channel;
    };
    const std::vector<Row> rows = {
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, Kind::GsReset, 0, -1},
        {{0x41, 0x1F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, Kind::GsReset, 0, -1},
        {{0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, Kind::GsReset, 0, -1},
        {{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, Kind::XgOn, 0, -1},
        {{0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, Kind::XgOn, 0, -1},
        {{0x7E, 0x10, 0x09, 0x01, 0xF7}, Kind::GmOn, 0, -1},
        {{0x7E, 0x7F, 0x09, 0x02, 0xF7}, Kind::GmOff, 0, -1},
        {{0x7E, 0x00, 0x09, 0x03, 0xF7}, Kind::Gm2On, 0, -1},
        {{0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, Kind::MasterVolume, 1.0, -1},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x7C, 0xF7},
         Kind::MasterVolume,
         64 / 127.0,
         -1},
        {{0x7F, 0x7F, 0x04, 0x03, 0x00, 0x20, 0xF7}, Kind::MasterFineTune, -50, -1},
        {{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3D, 0xF7}, Kind::MasterCoarseTune, -3, -1},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x37, 0xF7},
         Kind::ModuleTune,
         5.0,
         -1},
        // Part 10 comes first in GS's part addresses; parts above 10 keep their number.
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7}, Kind::RhythmPart, 0, 9},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x02, 0x18, 0xF7}, Kind::RhythmPart, 0, 0},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x1F, 0x15, 0x02, 0x0A, 0xF7}, Kind::RhythmPart, 0, 15},
        {{0x41, 0x10, 0x42, 0x12, 0x50, 0x1A, 0x15, 0x02, 0x7F, 0xF7}, Kind::RhythmPart, 0, 26},
        {{0x43, 0x10, 0x4C, 0x08, 0x12, 0x07, 0x01, 0xF7}, Kind::RhythmPart, 0, 18},
        // Not module messages, or not whole ones.
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7}, Kind::None, 0, -1},
        {{0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, Kind::None, 0, -1},  // a bulk dump
        {{0x7E, 0x7F, 0x09, 0x01}, Kind::None, 0, -1},
        {{0x7E, 0x7F, 0x08, 0x01, 0xF7}, Kind::None, 0, -1},
        {{0x44, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, Kind::None, 0, -1},
    };
    for (const Row& row : rows) {
        const qvt::ModuleMessage m =
            qvt::decodeModuleMessage(qvt::ByteView{row.message.data(), row.message.size()});
        SCOPED_TRACE(::testing::PrintToString(row.message));
        EXPECT_EQ(m.kind, row.kind);
        EXPECT_NEAR(m.value, row.value, 1e-9);
        EXPECT_EQ(m.channel, row.channel);
    }
    // A part named on the second port is that port's.
    const Bytes rhythm{0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7};
    EXPECT_EQ(qvt::decodeModuleMessage({rhythm.data(), rhythm.size()}, 1).channel, 26);
}

}  // namespace
