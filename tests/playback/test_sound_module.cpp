// Songs written for GS, XG and GM2 modules sound as written: each song of the table is rendered
// through the real synthesizer and compared, sample by sample, with the same notes written in
// plain General MIDI. Needs a General MIDI SoundFont; skipped without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fluid_target.h"
#include "midi_bytes.h"
#include "module_messages.h"
#include "qvt/playback/offline_render.h"
#include "qvt/playback/synth_engine.h"
#include "qvt/playback/synth_settings.h"
#include "sound_font.h"
#include "synth_state.h"

namespace {

using namespace qvt::test;
using Kind = qvt::ModuleMessage::Kind;

// --- songs, at 1 ms per tick ---

Bytes sysexOf(const Bytes& body) {
    return sysex(0, cat({body, {0xF7}}));
}

// A GS data set message with its checksum, or with the checksum `sumError` away from it.
Bytes gs(uint8_t device, std::initializer_list<uint8_t> addressAndData, int sumError = 0) {
    Bytes body{0x41, device, 0x42, 0x12};
    int sum = 0;
    for (uint8_t b : addressAndData) {
        body.push_back(b);
        sum += b;
    }
    body.push_back(uint8_t((128 - sum % 128 + sumError) % 128));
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

// A C major scale of 1.6 s; with `strays`, the undefined F4 and F5 after each note-on, and its
// note-off in running status over them: a module takes them as bytes with no data.
Bytes scale(bool strays) {
    Bytes out;
    for (int key : {60, 62, 64, 65, 67, 69, 71, 72}) {
        out = cat({out, noteOn(out.empty() ? 10 : 0, 0, key, 100)});
        if (strays) out = cat({out, event(0, {0xF4}), event(100, {0xF5})});
        out = cat({out, running(strays ? 100 : 200, key, 0)});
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
        loaded_ = std::make_unique<qvt::LoadedSynth>(qvt::findSoundFonts({}));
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
        const qvt::LoadedSynth fresh(qvt::findSoundFonts({}));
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
        {"GS reset and rhythm part with wrong checksums",
         song({gs(0x10, {0x40, 0x00, 0x7F, 0x00}, 5), gs(0x10, {0x40, 0x1A, 0x15, 0x02}, 1),
               drumPattern(10)}),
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
        {"F4 and F5 between the scale's notes", song({scale(true)}), song({scale(false)})},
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

// --- the module's mix ---

// An XG parameter change.
Bytes xg(std::initializer_list<uint8_t> addressAndData) {
    Bytes body{0x43, 0x10, 0x4C};
    body.insert(body.end(), addressAndData);
    body.push_back(0xF7);
    return sysex(0, body);
}

const Bytes kGmOn = sysexOf({0x7E, 0x7F, 0x09, 0x01});

// The piano line on several channels at once.
Bytes melodyOn(std::initializer_list<int> channels) {
    Bytes out;
    for (int key : {60, 64, 67, 72, 67, 64, 62, 60}) {
        bool first = true;
        for (int ch : channels) {
            out = cat({out, noteOn(first ? (out.empty() ? 10 : 0) : 0, ch, key, 100)});
            first = false;
        }
        first = true;
        for (int ch : channels) {
            out = cat({out, noteOff(first ? 200 : 0, ch, key)});
            first = false;
        }
    }
    return out;
}

// A flute holding A4 (`shift` semitones up) for 800 ms: a steady pitch to measure.
Bytes heldNote(int ch, int shift = 0) {
    return cat(
        {programChange(0, ch, 73), noteOn(10, ch, 69 + shift, 100), noteOff(800, ch, 69 + shift)});
}

struct Stereo {
    std::vector<float> left, right;
};

double energy(const std::vector<float>& x, size_t from = 0) {
    double e = 0;
    for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

double decibels(double energyRatio) {
    return 10 * std::log10(energyRatio);
}

// What `a` has that `b` has not, sample by sample: the effects' sound when `b` is the same song
// without them.
std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(std::max(a.size(), b.size()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (i < a.size() ? a[i] : 0) - (i < b.size() ? b[i] : 0);
    return out;
}

// The fundamental of a steady tone from 300 to 700 ms, in Hz: the autocorrelation's first peak
// near its highest, refined between samples.
double pitchHz(const std::vector<float>& x) {
    const size_t from = 44100 * 3 / 10, n = 44100 * 4 / 10;
    if (x.size() < from + n + 1000) return 0;
    auto ac = [&](int lag) {
        double s = 0;
        for (size_t i = from; i < from + n; ++i) s += double(x[i]) * x[i + size_t(lag)];
        return s;
    };
    const int minLag = 44100 / 2000, maxLag = 44100 / 100;
    std::vector<double> r(size_t(maxLag + 2));
    double best = 0;
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        r[size_t(lag)] = ac(lag);
        best = std::max(best, r[size_t(lag)]);
    }
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[size_t(lag - 1)], b = r[size_t(lag)], c = r[size_t(lag + 1)];
        if (b >= 0.9 * best && b >= a && b >= c) {
            const double d = a - 2 * b + c;
            return 44100.0 / (lag + (d != 0 ? 0.5 * (a - c) / d : 0));
        }
    }
    return 0;
}

// The magnitude spectrum up to 5 kHz, averaged over 2048-sample windows of the whole render.
std::vector<double> spectrum(const std::vector<float>& x) {
    constexpr size_t kWindow = 2048, kBins = 5000 * kWindow / 44100;
    std::vector<double> out(kBins);
    for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
        for (size_t bin = 1; bin < kBins; ++bin) {
            double re = 0, im = 0;
            for (size_t i = 0; i < kWindow; ++i) {
                const double phase = 2 * M_PI * double(bin * i) / kWindow;
                re += x[at + i] * std::cos(phase);
                im -= x[at + i] * std::sin(phase);
            }
            out[bin] += std::hypot(re, im);
        }
    }
    return out;
}

double correlationOf(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

struct MixCase;
struct DrumCase;

class ModuleMix : public ModuleRender {
protected:
    static void expectSameOrEffect(const MixCase& c);
    static void runDrumCases(const std::vector<DrumCase>& cases);
    static Stereo renderStereo(const Bytes& file) {
        const qvt::MidiSong song = qvt::parseMidiFile(file);
        const qvt::LoadedSynth fresh(qvt::findSoundFonts({}));
        qvt::FluidSynthTarget target(fresh.get());
        Stereo out;
        qvt::renderSong(song, target, 44100,
                        [&out](const float* left, const float* right, int frames) {
                            out.left.insert(out.left.end(), left, left + frames);
                            out.right.insert(out.right.end(), right, right + frames);
                        });
        return out;
    }
};

enum class Measure {
    Level,     // the whole render's, within 1.5 dB
    Pan,       // left against right, within 2 dB
    Effect,    // the energy of the song less its `dry` version, within 3 dB
    KeyShift,  // the pitch of a held note, within 15 cents
    Tone,      // the spectrum's shape
    Same,      // sample by sample
};

struct MixCase {
    const char* what;
    Measure measure;
    Bytes song;
    Bytes reference;
    Bytes dry{};  // Effect: the notes without the effect, for song and reference alike
};

// A case judged sample by sample (Same) or by the energy its effect adds to the dry notes.
void ModuleMix::expectSameOrEffect(const MixCase& c) {
    SCOPED_TRACE(c.what);
    const std::vector<float> got = render(c.song);
    const std::vector<float> want = render(c.reference);
    if (c.measure == Measure::Same) {
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(level(got, want), 1.0, 0.02);
        return;
    }
    const std::vector<float> dryRender = render(c.dry);
    const double wantEffect = energy(minus(want, dryRender));
    ASSERT_GT(wantEffect, 1e-3 * energy(dryRender));
    EXPECT_NEAR(decibels(energy(minus(got, dryRender)) / wantEffect), 0, 3);
}

// A part's parameters by system exclusive, on either port, sound as the controllers (or the
// transposed notes, or the program change) of a song in plain General MIDI.
TEST_F(ModuleMix, PartParametersSoundAsTheirPlainGeneralMidiReference) {
    REQUIRE_SOUNDFONT();
    const Bytes port1 = meta(0, 0x21, {1});
    const std::vector<MixCase> cases = {
        {"GS part level", Measure::Level,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x19, 40}), melody(0)}),
         song({controlChange(0, 0, 7, 40), melody(0)})},
        {"GS part level, second port's block", Measure::Level,
         song({port1, kGsReset, gs(0x10, {0x50, 0x12, 0x19, 30}), melody(1)}),
         song({port1, controlChange(0, 1, 7, 30), melody(1)})},
        {"XG part volume", Measure::Level, song({kXgOn, xg({0x08, 0x02, 0x0B, 35}), melody(2)}),
         song({controlChange(0, 2, 7, 35), melody(2)})},
        {"GS part pan", Measure::Pan, song({kGsReset, gs(0x10, {0x40, 0x13, 0x1C, 16}), melody(2)}),
         song({controlChange(0, 2, 10, 16), melody(2)})},
        {"XG part pan, part 17", Measure::Pan,
         song({port1, kXgOn, xg({0x08, 0x10, 0x0E, 110}), melody(0)}),
         song({port1, controlChange(0, 0, 10, 110), melody(0)})},
        {"GS reverb send", Measure::Effect,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x22, 110}), melody(0)}),
         song({controlChange(0, 0, 91, 110), melody(0)}),
         song({controlChange(0, 0, 91, 0), melody(0)})},
        {"XG reverb send", Measure::Effect, song({kXgOn, xg({0x08, 0x00, 0x13, 100}), melody(0)}),
         song({controlChange(0, 0, 91, 100), melody(0)}),
         song({controlChange(0, 0, 91, 0), melody(0)})},
        {"GS chorus send", Measure::Effect,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x21, 100}), controlChange(0, 0, 91, 0), melody(0)}),
         song({controlChange(0, 0, 93, 100), controlChange(0, 0, 91, 0), melody(0)}),
         song({controlChange(0, 0, 91, 0), melody(0)})},
        {"XG chorus send", Measure::Effect,
         song({kXgOn, xg({0x08, 0x00, 0x12, 90}), controlChange(0, 0, 91, 0), melody(0)}),
         song({controlChange(0, 0, 93, 90), controlChange(0, 0, 91, 0), melody(0)}),
         song({controlChange(0, 0, 91, 0), melody(0)})},
        {"GS key shift +5", Measure::KeyShift,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x16, 0x40 + 5}), heldNote(0)}),
         song({heldNote(0, 5)})},
        {"XG note shift -7, part 4", Measure::KeyShift,
         song({kXgOn, xg({0x08, 0x03, 0x08, 0x40 - 7}), heldNote(3)}), song({heldNote(3, -7)})},
        {"GS key shift leaves a rhythm part alone", Measure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x10, 0x16, 0x40 + 5}), drumPattern(9)}),
         song({drumPattern(9)})},
        {"GS tone number: bank 0, trumpet", Measure::Tone,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x00, 0x00, 56}), melody(0)}),
         song({programChange(0, 0, 56), melody(0)})},
        {"GS tone number, program alone: strings", Measure::Tone,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x01, 48}), melody(0)}),
         song({programChange(0, 0, 48), melody(0)})},
        {"XG program number: trumpet", Measure::Tone,
         song({kXgOn, xg({0x08, 0x00, 0x03, 56}), melody(0)}),
         song({programChange(0, 0, 56), melody(0)})},
        {"XG bank MSB 127 and program 0: a drum kit", Measure::Same,
         song({kXgOn, xg({0x08, 0x05, 0x01, 127}), xg({0x08, 0x05, 0x03, 0}), drumPattern(5)}),
         song({drumPattern(9)})},
        // The same parameters as the controllers: the last of either counts.
        {"CC7 after a GS part level", Measure::Level,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x19, 20}), controlChange(0, 0, 7, 100), melody(0)}),
         song({controlChange(0, 0, 7, 100), melody(0)})},
        {"GS part level after CC7", Measure::Level,
         song({kGsReset, controlChange(0, 0, 7, 100), gs(0x10, {0x40, 0x11, 0x19, 20}), melody(0)}),
         song({controlChange(0, 0, 7, 20), melody(0)})},
        {"CC91 after an XG reverb send", Measure::Effect,
         song({kXgOn, xg({0x08, 0x00, 0x13, 127}), controlChange(0, 0, 91, 10), melody(0)}),
         song({controlChange(0, 0, 91, 10), melody(0)}),
         song({controlChange(0, 0, 91, 0), melody(0)})},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Stereo got = renderStereo(c.song);
        const Stereo want = renderStereo(c.reference);
        const std::vector<float> gotMono = minus(got.left, minus({}, got.right));
        const std::vector<float> wantMono = minus(want.left, minus({}, want.right));
        switch (c.measure) {
            case Measure::Level:
                EXPECT_NEAR(decibels(energy(gotMono) / energy(wantMono)), 0, 1.5);
                break;
            case Measure::Pan:
                EXPECT_NEAR(decibels(energy(got.left) / energy(got.right)),
                            decibels(energy(want.left) / energy(want.right)), 2);
                EXPECT_NEAR(decibels(energy(gotMono) / energy(wantMono)), 0, 1.5);
                break;
            case Measure::Effect: {
                const Stereo dry = renderStereo(c.dry);
                const std::vector<float> dryMono = minus(dry.left, minus({}, dry.right));
                const double wantEffect = energy(minus(wantMono, dryMono));
                ASSERT_GT(wantEffect, 1e-3 * energy(dryMono));
                EXPECT_NEAR(decibels(energy(minus(gotMono, dryMono)) / wantEffect), 0, 3);
                break;
            }
            case Measure::KeyShift: {
                const double gotHz = pitchHz(gotMono), wantHz = pitchHz(wantMono);
                ASSERT_GT(wantHz, 0);
                EXPECT_NEAR(1200 * std::log2(gotHz / wantHz), 0, 15);
                break;
            }
            case Measure::Tone:
                EXPECT_GT(correlationOf(spectrum(gotMono), spectrum(wantMono)), 0.98);
                break;
            case Measure::Same:
                EXPECT_GT(correlation(gotMono, wantMono), 0.99);
                EXPECT_NEAR(level(gotMono, wantMono), 1.0, 0.02);
                break;
        }
    }
}

// Every reset starts the parts with reverb send 40 and chorus send 0, whatever was sent before
// it, and the effects as the module starts them; a song with no reset starts so too.
TEST_F(ModuleMix, ResetsStartTheModulesMix) {
    REQUIRE_SOUNDFONT();
    const Bytes send40 = song({controlChange(0, 0, 91, 40), melody(0)});
    const Bytes dry = song({controlChange(0, 0, 91, 0), melody(0)});
    const Bytes before = cat({controlChange(0, 0, 91, 0), controlChange(0, 0, 93, 127)});
    const std::vector<MixCase> cases = {
        {"no reset", Measure::Effect, song({melody(0)}), send40, dry},
        {"GS reset", Measure::Effect, song({before, kGsReset, melody(0)}), send40, dry},
        {"XG System On", Measure::Effect, song({before, kXgOn, melody(0)}), send40, dry},
        {"GM System On", Measure::Effect, song({before, kGmOn, melody(0)}), send40, dry},
        {"GM2 System On", Measure::Effect, song({before, kGm2On, melody(0)}), send40, dry},
        // The chorus send is 0 again: the song sounds as the plain one.
        {"GS reset after a chorus send", Measure::Same, song({before, kGsReset, melody(0)}),
         song({melody(0)})},
        {"GS reset after the reverb and chorus were set up", Measure::Same,
         song({gs(0x10, {0x40, 0x01, 0x30, 0x07}), gs(0x10, {0x40, 0x01, 0x33, 127}),
               gs(0x10, {0x40, 0x01, 0x38, 0x05}), controlChange(0, 0, 93, 64), kGsReset,
               controlChange(0, 0, 93, 64), melody(0)}),
         song({controlChange(0, 0, 93, 64), melody(0)})},
        {"XG System On after the reverb and chorus were set up", Measure::Same,
         song({xg({0x02, 0x01, 0x00, 0x02, 0x00}), xg({0x02, 0x01, 0x0C, 127}),
               xg({0x02, 0x01, 0x20, 0x43, 0x00}), kXgOn, melody(0)}),
         song({kXgOn, melody(0)})},
    };
    for (const MixCase& c : cases) expectSameOrEffect(c);
}

// The effects' set-up against the same effect in plain General MIDI: twice the reverb level is
// twice the send; no reverb is no send; the decay follows the type and the time.
TEST_F(ModuleMix, EffectsSetUpSoundsAsTheSendsItStandsFor) {
    REQUIRE_SOUNDFONT();
    const Bytes dry = song({controlChange(0, 0, 91, 0), melody(0)});
    const Bytes send80 = song({controlChange(0, 0, 91, 80), melody(0)});
    const Bytes chorusDry =
        song({controlChange(0, 0, 91, 0), controlChange(0, 0, 93, 0), melody(0)});
    const std::vector<MixCase> cases = {
        {"GS reverb level 127", Measure::Effect,
         song({kGsReset, gs(0x10, {0x40, 0x01, 0x33, 127}), melody(0)}), send80, dry},
        {"XG reverb return 127", Measure::Effect,
         song({kXgOn, xg({0x02, 0x01, 0x0C, 127}), melody(0)}), send80, dry},
        {"GS chorus level 127", Measure::Effect,
         song({kGsReset, gs(0x10, {0x40, 0x01, 0x3A, 127}), controlChange(0, 0, 91, 0),
               controlChange(0, 0, 93, 40), melody(0)}),
         song({kGsReset, controlChange(0, 0, 91, 0), controlChange(0, 0, 93, 80), melody(0)}),
         chorusDry},
        {"XG chorus return 127", Measure::Effect,
         song({kXgOn, xg({0x02, 0x01, 0x2C, 127}), controlChange(0, 0, 91, 0),
               controlChange(0, 0, 93, 40), melody(0)}),
         song({kXgOn, controlChange(0, 0, 91, 0), controlChange(0, 0, 93, 80), melody(0)}),
         chorusDry},
        {"XG reverb type no effect", Measure::Same,
         song({kXgOn, xg({0x02, 0x01, 0x00, 0x00, 0x00}), melody(0)}), dry},
    };
    for (const MixCase& c : cases) expectSameOrEffect(c);

    // The reverb's tail, from 300 ms after the last note on: shorter for a room, longer for a
    // long time, than the default hall's.
    const size_t tail = size_t(44100 * 1.91);
    const std::vector<float> dryRender = render(dry);
    auto tailEnergy = [&](const Bytes& s) { return energy(minus(render(s), dryRender), tail); };
    const double hall = tailEnergy(song({kGsReset, melody(0)}));
    EXPECT_LT(tailEnergy(song({kGsReset, gs(0x10, {0x40, 0x01, 0x30, 0x00}), melody(0)})),
              0.5 * hall);
    EXPECT_GT(tailEnergy(song({kGsReset, gs(0x10, {0x40, 0x01, 0x34, 127}), melody(0)})), 2 * hall);
    EXPECT_LT(tailEnergy(song({kXgOn, xg({0x02, 0x01, 0x00, 0x02, 0x00}), melody(0)})), 0.5 * hall);
    EXPECT_GT(tailEnergy(song({kXgOn, xg({0x02, 0x01, 0x02, 60}), melody(0)})), 2 * hall);
}

// A part listens to the channel its Rx channel names: two parts listening to one channel both
// play its notes, each with its own tone; a part set to none plays nothing.
TEST_F(ModuleMix, PartsPlayTheChannelTheyListenTo) {
    REQUIRE_SOUNDFONT();
    const std::vector<MixCase> cases = {
        {"GS part 2 listens to channel 1 with a trumpet", Measure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x12, 0x02, 0x00}), gs(0x10, {0x40, 0x12, 0x01, 56}),
               melody(0)}),
         song({programChange(0, 1, 56), melodyOn({0, 1})})},
        {"XG part 3 listens to channel 1 with strings", Measure::Same,
         song({kXgOn, xg({0x08, 0x02, 0x04, 0x00}), xg({0x08, 0x02, 0x03, 48}), melody(0)}),
         song({programChange(0, 2, 48), melodyOn({0, 2})})},
        {"GS part 1 listens to channel 3, as part 3 does", Measure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x02, 0x02}), melody(2)}), song({melodyOn({0, 2})})},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> got = render(c.song);
        const std::vector<float> want = render(c.reference);
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(level(got, want), 1.0, 0.02);
    }
    const double heard = energy(render(song({kGsReset, melody(0)})));
    EXPECT_LT(energy(render(song({kGsReset, gs(0x10, {0x40, 0x11, 0x02, 0x10}), melody(0)}))),
              1e-6 * heard);
    EXPECT_LT(energy(render(song({kXgOn, xg({0x08, 0x00, 0x04, 0x7F}), melody(0)}))), 1e-6 * heard);
    // Nothing listens to channel 1 once part 1 listens to channel 3.
    EXPECT_LT(energy(render(song({kGsReset, gs(0x10, {0x40, 0x11, 0x02, 0x02}), melody(0)}))),
              1e-6 * heard);
}

// --- the tone's edits, tuning and voice mode ---

Bytes nrpn(int ch, int lsb, int value) {
    return cat({controlChange(0, ch, 99, 1), controlChange(0, ch, 98, lsb),
                controlChange(0, ch, 6, value)});
}

Bytes rpn(int ch, int lsb, int msb, int dataLsb) {
    return cat({controlChange(0, ch, 101, 0), controlChange(0, ch, 100, lsb),
                controlChange(0, ch, 6, msb), controlChange(0, ch, 38, dataLsb)});
}

Bytes pitchBend(uint64_t delta, int ch, int value) {
    return event(delta, {uint8_t(0xE0 | ch), uint8_t(value & 0x7F), uint8_t(value >> 7)});
}

// A note of `program` held from 10 ms for `ms`, then let go.
Bytes held(int ch, int program, int key, int ms) {
    return cat({programChange(0, ch, program), noteOn(10, ch, key, 100), noteOff(ms, ch, key)});
}

// A sawtooth's C3 to C4: bright, so that the filter shows.
Bytes sawLine(int ch) {
    Bytes out = programChange(0, ch, 81);
    for (int key : {48, 52, 55, 60})
        out = cat({out, noteOn(10, ch, key, 100), noteOff(300, ch, key)});
    return out;
}

// Mean frequency of the magnitude spectrum up to 5 kHz.
double centroidHz(const std::vector<float>& x) {
    const std::vector<double> s = spectrum(x);
    double sum = 0, weighted = 0;
    for (size_t bin = 0; bin < s.size(); ++bin) {
        sum += s[bin];
        weighted += s[bin] * double(bin) * 44100.0 / 2048;
    }
    return sum > 0 ? weighted / sum : 0;
}

// How far the song's spectrum rises above the reference's at its highest, against the median
// of the two's ratio: a resonant filter lifts the harmonics near its cutoff alone.
double bandPeak(const std::vector<float>& x, const std::vector<float>& reference) {
    const std::vector<double> a = spectrum(x), b = spectrum(reference);
    const double top = *std::max_element(b.begin(), b.end());
    std::vector<double> ratio;
    for (size_t bin = 0; bin < b.size(); ++bin)
        if (b[bin] > 1e-3 * top) ratio.push_back(a[bin] / b[bin]);
    if (ratio.empty()) return 0;
    const double highest = *std::max_element(ratio.begin(), ratio.end());
    std::nth_element(ratio.begin(), ratio.begin() + long(ratio.size() / 2), ratio.end());
    return highest / ratio[ratio.size() / 2];
}

// RMS per 5 ms.
std::vector<double> envelope(const std::vector<float>& x) {
    constexpr size_t kFrame = 44100 / 200;
    std::vector<double> out;
    for (size_t at = 0; at + kFrame <= x.size(); at += kFrame)
        out.push_back(
            std::sqrt(energy({x.begin() + long(at), x.begin() + long(at + kFrame)}) / kFrame));
    return out;
}

// Seconds from the note's start (10 ms) until it first reaches 90 % of its highest level.
double riseSeconds(const std::vector<float>& x) {
    const std::vector<double> e = envelope(x);
    const double top = *std::max_element(e.begin(), e.end());
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i] >= 0.9 * top) return double(i) / 200 - 0.01;
    return 0;
}

// Seconds from `offSeconds` until the level falls 20 dB below what it was then.
double fallSeconds(const std::vector<float>& x, double offSeconds) {
    const std::vector<double> e = envelope(x);
    const size_t off = size_t(offSeconds * 200);
    if (off >= e.size()) return 0;
    for (size_t i = off; i < e.size(); ++i)
        if (e[i] < 0.1 * e[off]) return double(i - off) / 200;
    return double(e.size() - off) / 200;
}

// The pitch every 5 ms from `fromSeconds` to `toSeconds`, in cents from its median: the
// autocorrelation's best lag near A4 over 20 ms, refined between samples.
std::vector<double> pitchTrack(const std::vector<float>& x, double fromSeconds, double toSeconds) {
    constexpr size_t kWindow = 882;
    std::vector<double> cents;
    for (size_t at = size_t(fromSeconds * 44100);
         at + kWindow + 200 < x.size() && at < size_t(toSeconds * 44100); at += 220) {
        auto ac = [&](int lag) {
            double s = 0;
            for (size_t i = at; i < at + kWindow; ++i) s += double(x[i]) * x[i + size_t(lag)];
            return s;
        };
        int best = 70;
        double bestValue = -1e30;
        for (int lag = 70; lag <= 140; ++lag) {
            const double v = ac(lag);
            if (v > bestValue) bestValue = v, best = lag;
        }
        const double a = ac(best - 1), b = bestValue, c = ac(best + 1), d = a - 2 * b + c;
        const double lag = best + (d != 0 ? 0.5 * (a - c) / d : 0);
        cents.push_back(1200 * std::log2(44100.0 / lag / 440));
    }
    std::vector<double> sorted = cents;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    for (double& c : cents) c -= median;
    return cents;
}

// The vibrato's depth, in cents either way: FluidSynth's LFO is a triangle, whose RMS is its
// depth over root 3.
double vibratoCents(const std::vector<float>& x) {
    const std::vector<double> t = pitchTrack(x, 0.5, 1.5);
    double s = 0;
    for (double c : t) s += c * c;
    return t.empty() ? 0 : std::sqrt(3 * s / double(t.size()));
}

// The vibrato's rate, in Hz: how often the pitch crosses its median upwards.
double vibratoHz(const std::vector<float>& x) {
    const std::vector<double> t = pitchTrack(x, 0.5, 1.5);
    int crossings = 0;
    for (size_t i = 1; i < t.size(); ++i) crossings += t[i - 1] < 0 && t[i] >= 0;
    return crossings / (double(t.size()) / 200);
}

// Seconds from the note's start until the pitch first strays 25 cents: more than the flute's
// own wavering.
double vibratoOnsetSeconds(const std::vector<float>& x) {
    const std::vector<double> t = pitchTrack(x, 0.05, 1.5);
    for (size_t i = 0; i < t.size(); ++i)
        if (std::abs(t[i]) > 25) return 0.05 + double(i) / 200 - 0.01;
    return 1.5;
}

// Seconds from 410 ms, where the second note of glideLine() starts, until its pitch stays
// within 40 cents of where it is from 1.1 to 1.4 s.
double glideSeconds(const std::vector<float>& x) {
    const std::vector<double> t = pitchTrack(x, 0.41, 1.4);
    const size_t end = std::min(t.size(), size_t(138));
    double sum = 0;
    for (size_t i = 138 - 60; i < end; ++i) sum += t[i];
    const double target = end > 78 ? sum / double(end - 78) : 0;
    size_t last = 0;
    for (size_t i = 0; i < t.size(); ++i)
        if (std::abs(t[i] - target) > 40) last = i + 1;
    return double(last) / 200;
}

enum class ToneMeasure {
    Centroid,  // spectral centroid, song against reference
    Peak,      // bandPeak() of the song over the reference
    Rise,      // attack time, song against reference
    Fall,      // release time after the note-off at 1.01 s, song against reference
    Depth,     // vibrato depth in cents, song's less reference's
    Rate,      // vibrato rate, song against reference
    Onset,     // vibrato's onset in seconds, song's less reference's
    Pitch,     // cents of the held A4, song's less reference's
    Level,     // dB, song's less reference's
    Glide,     // glideSeconds(), song's less reference's
    Same,      // sample by sample
};

struct ToneCase {
    const char* what;
    ToneMeasure measure;
    Bytes song;
    Bytes reference;           // the same song without the message
    double low = 0, high = 0;  // where the measure must lie
};

class ModuleTone : public ModuleRender {
protected:
    static double measure(ToneMeasure m, const std::vector<float>& got,
                          const std::vector<float>& want) {
        switch (m) {
            case ToneMeasure::Centroid:
                return centroidHz(got) / centroidHz(want);
            case ToneMeasure::Peak:
                return bandPeak(got, want);
            case ToneMeasure::Rise:
                return riseSeconds(got) / std::max(riseSeconds(want), 0.005);
            case ToneMeasure::Fall:
                return fallSeconds(got, 1.01) / std::max(fallSeconds(want, 1.01), 0.005);
            case ToneMeasure::Depth:
                return vibratoCents(got) - vibratoCents(want);
            case ToneMeasure::Rate:
                return vibratoHz(got) / vibratoHz(want);
            case ToneMeasure::Onset:
                return vibratoOnsetSeconds(got) - vibratoOnsetSeconds(want);
            case ToneMeasure::Pitch:
                return 1200 * std::log2(pitchHz(got) / pitchHz(want));
            case ToneMeasure::Level:
                return decibels(energy(got) / energy(want));
            case ToneMeasure::Glide:
                return glideSeconds(got) - glideSeconds(want);
            case ToneMeasure::Same:
                return correlation(got, want) * (std::abs(level(got, want) - 1) < 0.02);
        }
        return 0;
    }

    static void check(const std::vector<ToneCase>& cases, const qvt::PlayOptions& options = {}) {
        for (const ToneCase& c : cases) {
            SCOPED_TRACE(c.what);
            const double got =
                measure(c.measure, renderFrom(c.song, options), renderFrom(c.reference, options));
            EXPECT_GE(got, c.low);
            EXPECT_LE(got, c.high);
            std::printf("%-58s %8.3f\n", c.what, got);
        }
    }

    static std::vector<float> renderFrom(const Bytes& file, const qvt::PlayOptions& options) {
        const qvt::MidiSong song = qvt::parseMidiFile(file);
        const qvt::LoadedSynth fresh(qvt::findSoundFonts({}));
        qvt::FluidSynthTarget target(fresh.get());
        target.reset();
        std::vector<float> out;
        qvt::renderSong(
            song, target, 44100,
            [&out](const float* left, const float* right, int frames) {
                for (int i = 0; i < frames; ++i) out.push_back(left[i] + right[i]);
            },
            1, qvt::kTailSeconds, options);
        return out;
    }
};

constexpr double kNone = 1e9;

TEST_F(ModuleTone, EditsMoveTheToneAsTheModuleDoes) {
    REQUIRE_SOUNDFONT();
    const Bytes saw = sawLine(0);
    // Dry: the reverb's tail would hide a shorter release.
    const Bytes piano = cat({controlChange(0, 0, 91, 0), held(0, 0, 69, 1000)});
    const Bytes flute = held(0, 73, 69, 1500);
    const Bytes vibes = cat({controlChange(0, 0, 91, 0), held(0, 11, 69, 1000)});
    const Bytes vibrato = nrpn(0, 0x09, 127);
    const Bytes dark = nrpn(0, 0x20, 40);
    const std::vector<ToneCase> cases = {
        {"NRPN cutoff -40, GS", ToneMeasure::Centroid, song({kGsReset, nrpn(0, 0x20, 24), saw}),
         song({kGsReset, saw}), 0, 0.7},
        {"NRPN cutoff -40, no reset", ToneMeasure::Centroid, song({nrpn(0, 0x20, 24), saw}),
         song({saw}), 0, 0.7},
        {"GS part cutoff 40 11 32", ToneMeasure::Centroid,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x32, 24}), saw}), song({kGsReset, saw}), 0, 0.7},
        {"XG part cutoff 08 00 18", ToneMeasure::Centroid,
         song({kXgOn, xg({0x08, 0x00, 0x18, 24}), saw}), song({kXgOn, saw}), 0, 0.7},
        {"CC74 -40, XG", ToneMeasure::Centroid, song({kXgOn, controlChange(0, 0, 74, 24), saw}),
         song({kXgOn, saw}), 0, 0.7},
        {"CC74 -40, GM2", ToneMeasure::Centroid, song({kGm2On, controlChange(0, 0, 74, 24), saw}),
         song({kGm2On, saw}), 0, 0.7},
        {"CC74 in GS mode: not taken", ToneMeasure::Same,
         song({kGsReset, controlChange(0, 0, 74, 24), saw}), song({kGsReset, saw}), 0.99, kNone},
        {"NRPN cutoff on a playing note", ToneMeasure::Centroid,
         song({kGsReset, programChange(0, 0, 81), noteOn(10, 0, 48, 100), nrpn(0, 0x20, 24),
               noteOff(1200, 0, 48)}),
         song({kGsReset, programChange(0, 0, 81), noteOn(10, 0, 48, 100), noteOff(1200, 0, 48)}), 0,
         0.7},
        {"NRPN resonance +63, XG", ToneMeasure::Peak, song({kXgOn, dark, nrpn(0, 0x21, 127), saw}),
         song({kXgOn, dark, saw}), 2, kNone},
        {"GS part resonance 40 11 33", ToneMeasure::Peak,
         song({kGsReset, dark, gs(0x10, {0x40, 0x11, 0x33, 127}), saw}),
         song({kGsReset, dark, saw}), 2, kNone},
        {"CC71 +63, XG", ToneMeasure::Peak, song({kXgOn, dark, controlChange(0, 0, 71, 127), saw}),
         song({kXgOn, dark, saw}), 2, kNone},
        {"NRPN attack +36, GS", ToneMeasure::Rise, song({kGsReset, nrpn(0, 0x63, 100), piano}),
         song({kGsReset, piano}), 4, 40},
        {"XG part attack 08 00 1A", ToneMeasure::Rise,
         song({kXgOn, xg({0x08, 0x00, 0x1A, 100}), piano}), song({kXgOn, piano}), 4, 40},
        {"CC73 +36, XG", ToneMeasure::Rise, song({kXgOn, controlChange(0, 0, 73, 100), piano}),
         song({kXgOn, piano}), 4, 40},
        {"NRPN release +24, GS", ToneMeasure::Fall, song({kGsReset, nrpn(0, 0x66, 88), piano}),
         song({kGsReset, piano}), 2.5, 6},
        {"GS part release 40 11 36", ToneMeasure::Fall,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x36, 88}), piano}), song({kGsReset, piano}), 2.5,
         6},
        {"CC72 +24, XG", ToneMeasure::Fall, song({kXgOn, controlChange(0, 0, 72, 88), piano}),
         song({kXgOn, piano}), 2.5, 6},
        {"NRPN release -24: shorter", ToneMeasure::Fall, song({kGsReset, nrpn(0, 0x66, 40), piano}),
         song({kGsReset, piano}), 0, 0.5},

        // The vibraphone's level decays in its envelope, where the piano's is in its sample.
        {"NRPN decay -32, vibraphone", ToneMeasure::Level,
         song({kGsReset, nrpn(0, 0x64, 32), vibes}), song({kGsReset, vibes}), -12, -4},
        {"XG part decay 08 00 1B +24, vibraphone", ToneMeasure::Level,
         song({kXgOn, xg({0x08, 0x00, 0x1B, 88}), vibes}), song({kXgOn, vibes}), 2, 8},
        {"NRPN vibrato depth +63, GS", ToneMeasure::Depth, song({kGsReset, vibrato, flute}),
         song({kGsReset, flute}), 60, kNone},
        {"GS part vibrato depth 40 11 31", ToneMeasure::Depth,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x31, 127}), flute}), song({kGsReset, flute}), 60,
         kNone},
        {"XG part vibrato depth 08 00 16", ToneMeasure::Depth,
         song({kXgOn, xg({0x08, 0x00, 0x16, 127}), flute}), song({kXgOn, flute}), 60, kNone},
        {"NRPN vibrato rate +16", ToneMeasure::Rate,
         song({kGsReset, vibrato, nrpn(0, 0x08, 80), flute}), song({kGsReset, vibrato, flute}),
         1.25, 1.6},
        {"XG part vibrato rate 08 00 15", ToneMeasure::Rate,
         song({kXgOn, vibrato, xg({0x08, 0x00, 0x15, 80}), flute}), song({kXgOn, vibrato, flute}),
         1.25, 1.6},
        {"NRPN vibrato delay +56", ToneMeasure::Onset,
         song({kGsReset, vibrato, nrpn(0, 0x0A, 120), flute}), song({kGsReset, vibrato, flute}),
         0.3, kNone},
        {"GS part vibrato delay 40 11 37", ToneMeasure::Onset,
         song({kGsReset, vibrato, gs(0x10, {0x40, 0x11, 0x37, 120}), flute}),
         song({kGsReset, vibrato, flute}), 0.3, kNone},
    };
    check(cases);
}

// Bend ranges with cents and the modulation's depth range in GM2, GS scale tuning and mono parts.
TEST_F(ModuleTone, TuningAndVoiceModeFollowTheModule) {
    REQUIRE_SOUNDFONT();
    const Bytes flute = held(0, 73, 69, 1500);
    const Bytes up = pitchBend(0, 0, 16383);
    const Bytes wheel = controlChange(0, 0, 1, 127);
    const Bytes masterFine = sysexOf({0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60});  // +50 cents
    Bytes chord = programChange(0, 0, 73);
    for (int key : {60, 64, 67}) chord = cat({chord, noteOn(key == 60 ? 10 : 0, 0, key, 100)});
    for (int key : {60, 64, 67}) chord = cat({chord, noteOff(key == 60 ? 1000 : 0, 0, key)});
    const std::vector<ToneCase> cases = {
        {"GM2 bend range 0 semitones 64 cents, bent up", ToneMeasure::Pitch,
         song({kGm2On, rpn(0, 0, 0, 64), up, flute}), song({kGm2On, flute}), 59, 69},
        {"GM2 bend range 0 and 64 cents, half up", ToneMeasure::Pitch,
         song({kGm2On, rpn(0, 0, 0, 64), pitchBend(0, 0, 8192 + 4096), flute}),
         song({kGm2On, flute}), 27, 37},
        {"GM2 bend range 2 semitones 50 cents against 2, bent down", ToneMeasure::Pitch,
         song({kGm2On, rpn(0, 0, 2, 50), pitchBend(0, 0, 0), flute}),
         song({kGm2On, rpn(0, 0, 2, 0), pitchBend(0, 0, 0), flute}), -55, -45},
        {"GM2 bend cents over master fine tuning", ToneMeasure::Pitch,
         song({kGm2On, masterFine, rpn(0, 0, 0, 64), up, flute}), song({kGm2On, masterFine, flute}),
         59, 69},
        {"GS bend range cents: ignored", ToneMeasure::Pitch,
         song({kGsReset, rpn(0, 0, 0, 64), up, flute}), song({kGsReset, flute}), -3, 3},
        {"XG bend range cents: ignored", ToneMeasure::Pitch,
         song({kXgOn, rpn(0, 0, 0, 64), up, flute}), song({kXgOn, flute}), -3, 3},
        // The flute's own wavering measures about 10 cents.
        {"GM2 modulation depth range 1 semitone", ToneMeasure::Depth,
         song({kGm2On, rpn(0, 5, 1, 0), wheel, flute}), song({kGm2On, wheel, flute}), 35, 65},
        {"GM2 modulation depth range 0", ToneMeasure::Depth,
         song({kGm2On, rpn(0, 5, 0, 0), wheel, flute}), song({kGm2On, wheel, flute}), -50, -25},
        {"GS modulation depth range: not taken", ToneMeasure::Depth,
         song({kGsReset, rpn(0, 5, 1, 0), wheel, flute}), song({kGsReset, wheel, flute}), -8, 8},
        {"GS scale tuning A +50", ToneMeasure::Pitch,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x49, 114}), flute}), song({kGsReset, flute}), 45,
         55},
        {"GS scale tuning, the octave in one message, A -30", ToneMeasure::Pitch,
         song({kGsReset,
               gs(0x10, {0x40, 0x11, 0x40, 64, 64, 64, 64, 64, 64, 64, 64, 64, 34, 64, 64}),
               flute}),
         song({kGsReset, flute}), -35, -25},
        {"GS scale tuning C +50 leaves A", ToneMeasure::Pitch,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x40, 114}), flute}), song({kGsReset, flute}), -2,
         2},
        {"GS part mono 40 11 13", ToneMeasure::Level,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x13, 0}), chord}), song({kGsReset, chord}), -7, -3},
        {"XG part mono 08 00 05", ToneMeasure::Level,
         song({kXgOn, xg({0x08, 0x00, 0x05, 0}), chord}), song({kXgOn, chord}), -7, -3},
        {"GS part mono, then poly", ToneMeasure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x13, 0}), gs(0x10, {0x40, 0x11, 0x13, 1}), chord}),
         song({kGsReset, chord}), 0.99, kNone},
    };
    check(cases);
}

// A flute's E4 then C5 from 410 ms, apart or overlapping.
Bytes glideLine(int ch, bool legato) {
    const Bytes first = cat({programChange(0, ch, 73), noteOn(10, ch, 64, 100)});
    if (legato)
        return cat({first, noteOn(400, ch, 72, 100), noteOff(0, ch, 64), noteOff(1000, ch, 72)});
    return cat({first, noteOff(300, ch, 64), noteOn(100, ch, 72, 100), noteOff(1000, ch, 72)});
}

// Every note glides while portamento is on, at the module's rate: an octave in 40 ms at time 0,
// twice as long every 24 steps; controller 84 glides from the key it names.
TEST_F(ModuleTone, PortamentoGlidesAsTheModuleDoes) {
    REQUIRE_SOUNDFONT();
    const Bytes staccato = glideLine(0, false), legato = glideLine(0, true);
    const Bytes on = controlChange(0, 0, 65, 127);
    auto time = [](int value) { return controlChange(0, 0, 5, value); };
    // Eight semitones: 85 ms at 40, 169 ms at 64, 477 ms at 100, 27 ms at 0. The measure sees
    // about 20 ms less: its 20 ms window, and the first note's release hiding the glide's start.
    const std::vector<ToneCase> cases = {
        {"CC5 40, staccato", ToneMeasure::Glide, song({time(40), on, staccato}), song({staccato}),
         0.045, 0.1},
        {"CC5 64, staccato", ToneMeasure::Glide, song({time(64), on, staccato}), song({staccato}),
         0.11, 0.19},
        {"CC5 100, staccato", ToneMeasure::Glide, song({time(100), on, staccato}), song({staccato}),
         0.36, 0.5},
        {"CC5 64, GS, legato", ToneMeasure::Glide, song({kGsReset, time(64), on, legato}),
         song({kGsReset, legato}), 0.1, 0.19},
        {"CC5 100, legato", ToneMeasure::Glide, song({time(100), on, legato}), song({legato}), 0.36,
         0.5},
        {"CC84 64 before C5, portamento off", ToneMeasure::Glide,
         song({time(40), programChange(0, 0, 73), controlChange(400, 0, 84, 64),
               noteOn(10, 0, 72, 100), noteOff(1000, 0, 72)}),
         song({programChange(0, 0, 73), noteOn(410, 0, 72, 100), noteOff(1000, 0, 72)}), 0.045,
         0.1},
        {"portamento on, no time set: not as off", ToneMeasure::Same, song({on, staccato}),
         song({staccato}), -kNone, 0.98},
        {"GS reset after portamento on", ToneMeasure::Same,
         song({time(100), on, kGsReset, staccato}), song({kGsReset, staccato}), 0.99, kNone},
    };
    check(cases);
}

// Every reset, and a song's start, returns the tone, the tuning and the voice mode to normal; a
// seek into the middle sounds as the song played from its start.
TEST_F(ModuleTone, ResetsUndoAndSeeksKeepTheEdits) {
    REQUIRE_SOUNDFONT();
    const Bytes saw = cat({controlChange(0, 0, 91, 0), sawLine(0)});
    const Bytes flute = cat({controlChange(0, 0, 91, 0), held(0, 73, 69, 1500)});
    Bytes chord = cat({controlChange(0, 0, 91, 0), programChange(0, 0, 73)});
    for (int key : {60, 64, 67}) chord = cat({chord, noteOn(key == 60 ? 10 : 0, 0, key, 100)});
    for (int key : {60, 64, 67}) chord = cat({chord, noteOff(key == 60 ? 1000 : 0, 0, key)});
    const Bytes edits = cat({nrpn(0, 0x20, 24), nrpn(0, 0x63, 100), nrpn(0, 0x09, 127)});
    const std::vector<ToneCase> resets = {
        {"GS reset after NRPN edits", ToneMeasure::Same, song({kGsReset, edits, kGsReset, saw}),
         song({kGsReset, saw}), 0.99, kNone},
        {"XG System On after part and controller edits", ToneMeasure::Same,
         song({kXgOn, xg({0x08, 0x00, 0x18, 10}), controlChange(0, 0, 73, 120), kXgOn, saw}),
         song({kXgOn, saw}), 0.99, kNone},
        {"GM System On after XG's CC74", ToneMeasure::Same,
         song({kXgOn, controlChange(0, 0, 74, 10), kGmOn, saw}), song({kGmOn, saw}), 0.99, kNone},
        {"GM2 System On after bend cents and depth range", ToneMeasure::Same,
         song({kGm2On, rpn(0, 0, 0, 64), rpn(0, 5, 2, 0), controlChange(0, 0, 1, 127), kGm2On,
               pitchBend(0, 0, 16383), flute}),
         song({kGm2On, pitchBend(0, 0, 16383), flute}), 0.99, kNone},
        {"GS reset after scale tuning", ToneMeasure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x49, 114}), kGsReset, flute}),
         song({kGsReset, flute}), 0.99, kNone},
        {"GS reset after mono", ToneMeasure::Same,
         song({kGsReset, gs(0x10, {0x40, 0x11, 0x13, 0}), kGsReset, chord}),
         song({kGsReset, chord}), 0.99, kNone},
    };
    check(resets);

    // The edits come at the start, the notes from 1.2 s; played from 1 s, as from the start.
    const Bytes late = controlChange(1200, 0, 91, 0);
    // On the flute: the sawtooth's own oscillators play otherwise after a seek.
    const std::vector<Bytes> songs = {
        song({kGsReset, edits, late, flute}),
        song({kXgOn, xg({0x08, 0x00, 0x18, 24}), controlChange(0, 0, 72, 100), late, flute}),
        song({kGm2On, rpn(0, 0, 0, 64), pitchBend(0, 0, 16383), rpn(0, 5, 2, 0),
              controlChange(0, 0, 1, 127), late, flute}),
        song({kGsReset, gs(0x10, {0x40, 0x11, 0x13, 0}), late, chord}),
        song({kGsReset, gs(0x10, {0x40, 0x11, 0x49, 114}), late, flute}),
    };
    qvt::PlayOptions from1s;
    from1s.startUs = 1000000;
    for (const Bytes& s : songs) {
        std::vector<float> whole = renderFrom(s, {});
        // The seek lands on the synthesizer's blocks: 4 frames before 1 s.
        whole.erase(whole.begin(), whole.begin() + 44096);
        const std::vector<float> seeked = renderFrom(s, from1s);
        EXPECT_GT(correlation(seeked, whole), 0.99);
        EXPECT_NEAR(level(seeked, whole), 1.0, 0.03);
    }
}

// A snare every 200 ms for 1.6 s, on channel 10 unless told.
Bytes snares(int ch = 9) {
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out = cat({out, noteOn(i ? 100 : 10, ch, 38, 110), noteOff(100, ch, 38)});
    return out;
}

// The same, the part's reverb send 0 as each note starts and 127 just after.
Bytes snaresSendRaised() {
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out = cat({out, controlChange(i ? 99 : 10, 9, 91, 0), noteOn(0, 9, 38, 110),
                   controlChange(1, 9, 91, 127), noteOff(100, 9, 38)});
    return out;
}

// One snare at 10 ms, let go `ms` later, and the two seconds it rings.
Bytes snareHit(int ms = 100) {
    return cat({noteOn(10, 9, 38, 110), noteOff(uint64_t(ms), 9, 38)});
}

Bytes drumNrpn(int msb, int key, int value, int ch = 9) {
    return cat({controlChange(0, ch, 99, msb), controlChange(0, ch, 98, key),
                controlChange(0, ch, 6, value)});
}

// XG drum set-up `setup` (0 to 3): key `key`'s parameter `parameter`.
Bytes xgDrum(int setup, int key, int parameter, int value) {
    return xg({uint8_t(0x30 + setup), uint8_t(key), uint8_t(parameter), uint8_t(value)});
}

// XG part mode of part `part`: 0 normal, 1 drum, 2 to 5 drum set-ups 1 to 4.
Bytes xgPartMode(int part, int mode) {
    return xg({0x08, uint8_t(part), 0x07, uint8_t(mode)});
}

// How far, in cents, the song's spectrum lies above the reference's: the shift, in steps of 5
// cents from -300 to +1500, at which the reference's spectrum best matches the song's.
double spectralShiftCents(const std::vector<float>& x, const std::vector<float>& reference) {
    const std::vector<double> a = spectrum(x), b = spectrum(reference);
    double best = -2, bestCents = 0;
    for (int cents = -300; cents <= 1500; cents += 5) {
        const double ratio = std::exp2(cents / 1200.0);
        std::vector<double> shifted(b.size());
        for (size_t bin = 0; bin < b.size(); ++bin) {
            const double from = double(bin) / ratio;
            const size_t low = size_t(from);
            if (low + 1 >= b.size()) continue;
            shifted[bin] = b[low] + (b[low + 1] - b[low]) * (from - double(low));
        }
        const double c = correlationOf(a, shifted);
        if (c > best) best = c, bestCents = cents;
    }
    return bestCents;
}

enum class DrumMeasure {
    Shift,     // spectralShiftCents(), song against reference
    Level,     // dB, song's less reference's
    Pan,       // dB, left against right, song's less reference's
    Effect,    // dB, the energy of the song less `dry`, against the reference's
    Centroid,  // spectral centroid, song against reference
    Peak,      // bandPeak() of the song over the reference
    Onset,     // dB of the first 30 ms of a note at 10 ms, song's less reference's
    Tail,      // dB from 150 ms to 1.3 s, song's less reference's
    Same,      // correlation, with the level within 2 %
};

struct DrumCase {
    const char* what;
    DrumMeasure measure;
    Bytes song;
    Bytes reference;  // the same song without the edit
    double low, high;
    Bytes dry{};  // Effect: the notes with the effect's unit silent
};

void ModuleMix::runDrumCases(const std::vector<DrumCase>& cases) {
    auto mono = [](const Stereo& x) {
        std::vector<float> out(x.left.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = x.left[i] + x.right[i];
        return out;
    };
    for (const DrumCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Stereo got = renderStereo(c.song), want = renderStereo(c.reference);
        double v = 0;
        switch (c.measure) {
            case DrumMeasure::Shift:
                v = spectralShiftCents(mono(got), mono(want));
                break;
            case DrumMeasure::Level:
                v = decibels(energy(mono(got)) / energy(mono(want)));
                break;
            case DrumMeasure::Pan:
                v = decibels(energy(got.left) / energy(got.right)) -
                    decibels(energy(want.left) / energy(want.right));
                break;
            case DrumMeasure::Effect: {
                const std::vector<float> d = mono(renderStereo(c.dry));
                const double wantEffect = energy(minus(mono(want), d));
                ASSERT_GT(wantEffect, 1e-3 * energy(d));
                v = decibels(std::max(energy(minus(mono(got), d)), 1e-30) / wantEffect);
                break;
            }
            case DrumMeasure::Centroid:
                v = centroidHz(mono(got)) / centroidHz(mono(want));
                break;
            case DrumMeasure::Peak:
                v = bandPeak(mono(got), mono(want));
                break;
            case DrumMeasure::Onset:
            case DrumMeasure::Tail: {
                const bool onset = c.measure == DrumMeasure::Onset;
                const size_t from = onset ? 441 : 6615, to = onset ? 1764 : 57330;
                auto part = [&](const std::vector<float>& x) {
                    const size_t end = std::min(to, x.size());
                    return end > from ? energy({x.begin() + long(from), x.begin() + long(end)})
                                      : 0.0;
                };
                v = decibels(part(mono(got)) / part(mono(want)));
                break;
            }
            case DrumMeasure::Same:
                v = correlation(mono(got), mono(want)) *
                    (std::abs(level(mono(got), mono(want)) - 1) < 0.02);
                break;
        }
        EXPECT_GE(v, c.low);
        EXPECT_LE(v, c.high);
        std::printf("%-58s %8.3f\n", c.what, v);
    }
}

// A rhythm part's key edits, by NRPN and by XG drum set-up, move that key alone until the next
// reset or kit: pitch in semitones and cents, level as controller 7 does, pan, the sends scaled
// (a send of 0 dry, whatever the part's controller does), the filter and the envelope relative to
// the kit's own.
TEST_F(ModuleMix, DrumKeysTakeTheirOwnEdits) {
    REQUIRE_SOUNDFONT();
    const Bytes snare = snares();
    const Bytes wet = cat({controlChange(0, 9, 91, 127), controlChange(0, 9, 93, 127), snare});
    const Bytes reverbOnly = cat({controlChange(0, 9, 93, 0), controlChange(0, 9, 91, 127), snare});
    const Bytes chorusOnly = cat({controlChange(0, 9, 91, 0), controlChange(0, 9, 93, 127), snare});
    // Dry as a module's: the effects silent, as the kit sends some reverb of its own.
    const Bytes gsDry =
        song({kGsReset, gs(0x10, {0x40, 0x01, 0x33, 0}), gs(0x10, {0x40, 0x01, 0x3A, 0}), wet});
    const Bytes xgDry = song({kXgOn, xg({0x02, 0x01, 0x0C, 0}), xg({0x02, 0x01, 0x2C, 0}), wet});
    const Bytes chorusDry = song({kGsReset, gs(0x10, {0x40, 0x01, 0x3A, 0}),
                                  controlChange(0, 9, 91, 0), controlChange(0, 9, 93, 127), snare});
    // Without the reverb, which would hide the note's own fall.
    const Bytes noReverb = xg({0x02, 0x01, 0x0C, 0});
    const Bytes hit = cat({noReverb, snareHit()}), held = cat({noReverb, snareHit(1000)});
    const Bytes dark = xgDrum(0, 38, 0x0B, 40);
    const std::vector<DrumCase> cases = {
        {"GS NRPN 18 pitch +12", DrumMeasure::Shift,
         song({kGsReset, drumNrpn(0x18, 38, 76), snare}), song({kGsReset, snare}), 1150, 1250},
        {"XG drum set-up 30 rr 00 pitch +12", DrumMeasure::Shift,
         song({kXgOn, xgDrum(0, 38, 0x00, 76), snare}), song({kXgOn, snare}), 1150, 1250},
        {"NRPN 19 pitch fine +50 cents, XG", DrumMeasure::Shift,
         song({kXgOn, drumNrpn(0x19, 38, 114), snare}), song({kXgOn, snare}), 35, 65},
        {"XG drum set-up 30 rr 01 pitch fine -40 cents", DrumMeasure::Shift,
         song({kXgOn, xgDrum(0, 38, 0x01, 24), snare}), song({kXgOn, snare}), -55, -25},
        {"GS NRPN 1A level 32", DrumMeasure::Level, song({kGsReset, drumNrpn(0x1A, 38, 32), snare}),
         song({kGsReset, snare}), -25.5, -22.5},
        {"XG drum set-up 30 rr 02 level 32", DrumMeasure::Level,
         song({kXgOn, xgDrum(0, 38, 0x02, 32), snare}), song({kXgOn, snare}), -25.5, -22.5},
        {"GS NRPN 1C pan 10", DrumMeasure::Pan, song({kGsReset, drumNrpn(0x1C, 38, 10), snare}),
         song({kGsReset, snare}), 6, kNone},
        {"XG drum set-up 30 rr 04 pan 10", DrumMeasure::Pan,
         song({kXgOn, xgDrum(0, 38, 0x04, 10), snare}), song({kXgOn, snare}), 6, kNone},
        {"GS NRPN 1D reverb 0: dry", DrumMeasure::Effect,
         song({kGsReset, drumNrpn(0x1D, 38, 0), reverbOnly}), song({kGsReset, reverbOnly}), -kNone,
         -60, gsDry},
        {"GS NRPN 1D reverb 0, the part's send raised after each note-on: dry", DrumMeasure::Effect,
         song({kGsReset, drumNrpn(0x1D, 38, 0), snaresSendRaised()}),
         song({kGsReset, snaresSendRaised()}), -kNone, -60, gsDry},
        {"GS NRPN 1D reverb 64: half the send", DrumMeasure::Effect,
         song({kGsReset, drumNrpn(0x1D, 38, 64), reverbOnly}), song({kGsReset, reverbOnly}), -7, -4,
         gsDry},
        {"GS NRPN 1E chorus 0: dry", DrumMeasure::Effect,
         song({kGsReset, drumNrpn(0x1E, 38, 0), chorusOnly}), song({kGsReset, chorusOnly}), -kNone,
         -60, chorusDry},
        {"XG drum set-up 30 rr 05 and 06 sends 0: dry", DrumMeasure::Effect,
         song({kXgOn, xgDrum(0, 38, 0x05, 0), xgDrum(0, 38, 0x06, 0), wet}), song({kXgOn, wet}),
         -kNone, -60, xgDry},
        {"NRPN 14 cutoff -40, XG", DrumMeasure::Centroid,
         song({kXgOn, drumNrpn(0x14, 38, 24), snare}), song({kXgOn, snare}), 0, 0.7},
        {"XG drum set-up 30 rr 0B cutoff -24", DrumMeasure::Centroid, song({kXgOn, dark, snare}),
         song({kXgOn, snare}), 0, 0.8},
        {"XG drum set-up 30 rr 0C resonance +63", DrumMeasure::Peak,
         song({kXgOn, dark, xgDrum(0, 38, 0x0C, 127), snare}), song({kXgOn, dark, snare}), 2,
         kNone},
        {"NRPN 15 resonance +63, GS", DrumMeasure::Peak,
         song({kGsReset, drumNrpn(0x14, 38, 40), drumNrpn(0x15, 38, 127), snare}),
         song({kGsReset, drumNrpn(0x14, 38, 40), snare}), 2, kNone},
        {"NRPN 16 attack rate -32, XG", DrumMeasure::Onset,
         song({kXgOn, drumNrpn(0x16, 38, 32), hit}), song({kXgOn, hit}), -kNone, -6},
        {"XG drum set-up 30 rr 0D attack rate -32", DrumMeasure::Onset,
         song({kXgOn, xgDrum(0, 38, 0x0D, 32), hit}), song({kXgOn, hit}), -kNone, -6},
        {"XG drum set-up attack rate +63: no faster than the sound", DrumMeasure::Same,
         song({kXgOn, xgDrum(0, 38, 0x0D, 127), hit}), song({kXgOn, hit}), 0.99, kNone},
        {"NRPN 17 decay rate +48, XG: both decays", DrumMeasure::Tail,
         song({kXgOn, drumNrpn(0x17, 38, 112), hit}), song({kXgOn, hit}), -kNone, -10},
        {"XG drum set-up 30 rr 0E decay 1 rate +48, held", DrumMeasure::Tail,
         song({kXgOn, xgDrum(0, 38, 0x0E, 112), held}), song({kXgOn, held}), -kNone, -10},
        {"XG drum set-up 30 rr 0E decay 1 rate -48, held: longer", DrumMeasure::Tail,
         song({kXgOn, xgDrum(0, 38, 0x0E, 16), held}), song({kXgOn, held}), 0.5, kNone},
        {"XG drum set-up 30 rr 0F decay 2 rate +48: after the note-off", DrumMeasure::Tail,
         song({kXgOn, xgDrum(0, 38, 0x0F, 112), hit}), song({kXgOn, hit}), -kNone, -5},
        {"GS NRPN level of another key", DrumMeasure::Same,
         song({kGsReset, drumNrpn(0x1A, 36, 32), snare}), song({kGsReset, snare}), 0.99, kNone},
        {"GS NRPN level, then GS reset", DrumMeasure::Same,
         song({kGsReset, drumNrpn(0x1A, 38, 32), kGsReset, snare}), song({kGsReset, snare}), 0.99,
         kNone},
        {"GS NRPN level, then a kit", DrumMeasure::Same,
         song({kGsReset, drumNrpn(0x1A, 38, 32), programChange(0, 9, 0), snare}),
         song({kGsReset, programChange(0, 9, 0), snare}), 0.99, kNone},
        {"XG drum set-up cutoff, then XG System On", DrumMeasure::Same,
         song({kXgOn, dark, xgDrum(0, 38, 0x01, 100), kXgOn, snare}), song({kXgOn, snare}), 0.99,
         kNone},
        {"NRPN level on a melodic part: not a drum edit", DrumMeasure::Same,
         song({kGsReset, controlChange(0, 0, 99, 0x1A), controlChange(0, 0, 98, 60),
               controlChange(0, 0, 6, 32), melody(0)}),
         song({kGsReset, melody(0)}), 0.99, kNone},
    };
    runDrumCases(cases);
}

// XG's part modes: 2 to 5 play drum set-ups 1 to 4, which take the edits of their own set-up
// (3n rr) and NRPN; mode 1 plays a kit no edit reaches; a part that a bank select makes a rhythm
// part plays set-up 2. A set-up keeps its edits whichever part plays it, until a program change
// on a part that plays it.
TEST_F(ModuleMix, XgPartModesChooseTheDrumSetUp) {
    REQUIRE_SOUNDFONT();
    const Bytes kit = cat({controlChange(0, 0, 0, 127), programChange(0, 0, 0)});
    const Bytes snare = snares(0);
    auto quiet = [](int setup) { return xgDrum(setup, 38, 0x02, 32); };
    const std::vector<DrumCase> cases = {
        {"mode 3, set-up 2's level", DrumMeasure::Level,
         song({kXgOn, kit, xgPartMode(0, 3), quiet(1), snare}),
         song({kXgOn, kit, xgPartMode(0, 3), snare}), -25.5, -22.5},
        {"mode 3, set-up 1's level: not its own", DrumMeasure::Same,
         song({kXgOn, kit, xgPartMode(0, 3), quiet(0), snare}),
         song({kXgOn, kit, xgPartMode(0, 3), snare}), 0.99, kNone},
        {"mode 4, set-up 3's level", DrumMeasure::Level,
         song({kXgOn, kit, xgPartMode(0, 4), quiet(2), snare}),
         song({kXgOn, kit, xgPartMode(0, 4), snare}), -25.5, -22.5},
        {"mode 5, set-up 4's level", DrumMeasure::Level,
         song({kXgOn, kit, xgPartMode(0, 5), quiet(3), snare}),
         song({kXgOn, kit, xgPartMode(0, 5), snare}), -25.5, -22.5},
        {"mode 2, NRPN level", DrumMeasure::Level,
         song({kXgOn, kit, xgPartMode(0, 2), drumNrpn(0x1A, 38, 32, 0), snare}),
         song({kXgOn, kit, xgPartMode(0, 2), snare}), -25.5, -22.5},
        {"set-up edited before the part takes it", DrumMeasure::Level,
         song({kXgOn, kit, quiet(2), xgPartMode(0, 4), snare}),
         song({kXgOn, kit, xgPartMode(0, 4), snare}), -25.5, -22.5},
        {"mode 1, set-up 1's level: none", DrumMeasure::Same,
         song({kXgOn, kit, xgPartMode(0, 1), quiet(0), snare}),
         song({kXgOn, kit, xgPartMode(0, 1), snare}), 0.99, kNone},
        {"mode 1, NRPN level: none", DrumMeasure::Same,
         song({kXgOn, kit, xgPartMode(0, 1), drumNrpn(0x1A, 38, 32, 0), snare}),
         song({kXgOn, kit, xgPartMode(0, 1), snare}), 0.99, kNone},
        {"a kit by bank select, set-up 2's level", DrumMeasure::Level,
         song({kXgOn, kit, quiet(1), snare}), song({kXgOn, kit, snare}), -25.5, -22.5},
        {"a kit by bank select, set-up 1's level: not its own", DrumMeasure::Same,
         song({kXgOn, kit, quiet(0), snare}), song({kXgOn, kit, snare}), 0.99, kNone},
        {"set-up 2's level, then a kit on the part that plays it", DrumMeasure::Same,
         song({kXgOn, kit, quiet(1), programChange(0, 0, 0), snare}), song({kXgOn, kit, snare}),
         0.99, kNone},
    };
    runDrumCases(cases);
}

// A seek into the middle plays a rhythm part's key edits, its own and its XG set-up's, as the
// song played from its start does: the edits come at the start, the snares from 1.2 s, and the
// song played from 1 s sounds against the same without the edits as it does played whole.
TEST_F(ModuleTone, SeeksKeepTheDrumKeysEdits) {
    REQUIRE_SOUNDFONT();
    const Bytes xgKit =
        cat({controlChange(0, 0, 0, 127), programChange(0, 0, 0), xgPartMode(0, 3)});
    auto later = [](int ch) { return cat({controlChange(1200, ch, 7, 100), snares(ch)}); };
    struct SeekCase {
        const char* what;
        Bytes song, reference;
        bool pitch;  // measured as the spectrum's shift, else as the level
    };
    const SeekCase cases[] = {
        {"GS NRPN level 32", song({kGsReset, drumNrpn(0x1A, 38, 32), later(9)}),
         song({kGsReset, later(9)}), false},
        {"XG set-up 2 pitch fine +36 cents",
         song({kXgOn, xgKit, xgDrum(1, 38, 0x01, 100), later(0)}), song({kXgOn, xgKit, later(0)}),
         true},
    };
    qvt::PlayOptions from1s;
    from1s.startUs = 1000000;
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto measure = [&c](const std::vector<float>& got, const std::vector<float>& want) {
            return c.pitch ? spectralShiftCents(got, want) : decibels(energy(got) / energy(want));
        };
        const double whole = measure(renderFrom(c.song, {}), renderFrom(c.reference, {}));
        const double seeked = measure(renderFrom(c.song, from1s), renderFrom(c.reference, from1s));
        EXPECT_NEAR(seeked, whole, c.pitch ? 5 : 0.5);
        EXPECT_GT(std::abs(whole), c.pitch ? 25 : 20);
    }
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
        const qvt::LoadedSynth synth(qvt::findSoundFonts({}));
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
        {{0x43, 0x10, 0x4C, 0x08, 0x12, 0x07, 0x01, 0xF7}, Kind::RhythmPart, 1, 18},
        // XG drum set-up 1: a key's level.
        {{0x43, 0x10, 0x4C, 0x30, 0x26, 0x02, 0x20, 0xF7}, Kind::XgDrumKey, 32, -1},
        // Part parameters: Rx channel 16 (GS) and 7F (XG) are none; the GS block 50 names
        // the second port's channels; a random pan (0) is the centre; key shifts stop at
        // two octaves.
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x02, 0x00, 0x2C, 0xF7}, Kind::PartRxChannel, 0, 1},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x02, 0x10, 0x1C, 0xF7}, Kind::PartRxChannel, -1, 1},
        {{0x41, 0x10, 0x42, 0x12, 0x50, 0x11, 0x02, 0x03, 0x1A, 0xF7}, Kind::PartRxChannel, 19, 16},
        {{0x43, 0x10, 0x4C, 0x08, 0x11, 0x04, 0x05, 0xF7}, Kind::PartRxChannel, 5, 17},
        {{0x43, 0x10, 0x4C, 0x08, 0x01, 0x04, 0x7F, 0xF7}, Kind::PartRxChannel, -1, 1},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x16, 0x4C, 0x44, 0xF7}, Kind::PartKeyShift, 12, 10},
        {{0x43, 0x10, 0x4C, 0x08, 0x0F, 0x08, 0x22, 0xF7}, Kind::PartKeyShift, -24, 15},
        {{0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x1C, 0x00, 0x13, 0xF7}, Kind::PartControl, 64, 0},
        // XG's variation and insertion effect types, by their MSB, with or without the LSB.
        {{0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00, 0xF7}, Kind::XgVariation, 5, -1},
        {{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x49, 0xF7}, Kind::XgInsertion, 0x49, -1},
        {{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF7}, Kind::XgInsertion, 0, -1},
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

// GS checksums are not checked either: a message with a wrong sum decodes as with the right one.
TEST(ModuleMessages, DecodesWhateverTheGsChecksum) {
    const Bytes messages[] = {
        {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},  // GS Reset
        {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7},  // rhythm part 11
        {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x7C, 0xF7},  // master volume
    };
    for (const Bytes& right : messages) {
        SCOPED_TRACE(::testing::PrintToString(right));
        const qvt::ModuleMessage want = qvt::decodeModuleMessage({right.data(), right.size()});
        ASSERT_NE(want.kind, Kind::None);
        for (const uint8_t sum :
             {uint8_t(0x00), uint8_t(0x7F), uint8_t(right[right.size() - 2] ^ 1)}) {
            Bytes wrong = right;
            wrong[wrong.size() - 2] = sum;
            const qvt::ModuleMessage got = qvt::decodeModuleMessage({wrong.data(), wrong.size()});
            EXPECT_EQ(got.kind, want.kind) << int(sum);
            EXPECT_EQ(got.channel, want.channel) << int(sum);
            EXPECT_EQ(got.drums, want.drums) << int(sum);
            EXPECT_EQ(got.value, want.value) << int(sum);
        }
    }
}

// The tone edits' addresses as the GS and XG parameter lists give them, on the part named.
TEST(ModuleMessages, DecodesTheTonesEditsAtTheirAddresses) {
    using qvt::ToneEdit;
    const ToneEdit gsOrder[] = {ToneEdit::VibratoRate, ToneEdit::VibratoDepth, ToneEdit::Cutoff,
                                ToneEdit::Resonance,   ToneEdit::Attack,       ToneEdit::Decay,
                                ToneEdit::Release,     ToneEdit::VibratoDelay};
    const ToneEdit xgOrder[] = {
        ToneEdit::VibratoRate, ToneEdit::VibratoDepth, ToneEdit::VibratoDelay, ToneEdit::Cutoff,
        ToneEdit::Resonance,   ToneEdit::Attack,       ToneEdit::Decay,        ToneEdit::Release};
    for (int i = 0; i < 8; ++i) {
        const Bytes gsMessage{0x41, 0x10, 0x42, 0x12, 0x40, 0x13, uint8_t(0x30 + i), 70, 0, 0xF7};
        const qvt::ModuleMessage g = qvt::decodeModuleMessage({gsMessage.data(), gsMessage.size()});
        EXPECT_EQ(g.kind, Kind::PartToneEdit) << i;
        EXPECT_EQ(g.parameter, int(gsOrder[i])) << i;
        EXPECT_EQ(g.channel, 2) << i;
        EXPECT_EQ(g.value, 6) << i;
        const Bytes xgMessage{0x43, 0x10, 0x4C, 0x08, 0x03, uint8_t(0x15 + i), 50, 0xF7};
        const qvt::ModuleMessage x = qvt::decodeModuleMessage({xgMessage.data(), xgMessage.size()});
        EXPECT_EQ(x.kind, Kind::PartToneEdit) << i;
        EXPECT_EQ(x.parameter, int(xgOrder[i])) << i;
        EXPECT_EQ(x.channel, 3) << i;
        EXPECT_EQ(x.value, -14) << i;
    }
}

// XG drum set-ups 1 to 4 (3n rr pp) as the parameter list gives them; those the synth has no
// part for (alternate group, variation send, key assign, note off and on) are not edits.
TEST(ModuleMessages, DecodesTheDrumSetUpsAtTheirAddresses) {
    using qvt::DrumEdit;
    const std::vector<std::pair<uint8_t, int>> parameters = {
        {0x00, int(DrumEdit::Pitch)},
        {0x01, int(DrumEdit::FinePitch)},
        {0x02, int(DrumEdit::Level)},
        {0x03, -1},
        {0x04, int(DrumEdit::Pan)},
        {0x05, int(DrumEdit::Reverb)},
        {0x06, int(DrumEdit::Chorus)},
        {0x07, -1},
        {0x09, -1},
        {0x0B, int(DrumEdit::Cutoff)},
        {0x0C, int(DrumEdit::Resonance)},
        {0x0D, int(DrumEdit::Attack)},
        {0x0E, int(DrumEdit::Decay1)},
        {0x0F, int(DrumEdit::Decay2)},
        {0x10, -1},
    };
    for (uint8_t setup = 0x30; setup <= 0x34; ++setup) {
        for (const auto& [parameter, edit] : parameters) {
            const Bytes message{0x43, 0x10, 0x4C, setup, 0x26, parameter, 90, 0xF7};
            const qvt::ModuleMessage m = qvt::decodeModuleMessage({message.data(), message.size()});
            SCOPED_TRACE(::testing::PrintToString(message));
            if (edit < 0 || setup == 0x34) {
                EXPECT_EQ(m.kind, Kind::None);
                continue;
            }
            EXPECT_EQ(m.kind, Kind::XgDrumKey);
            EXPECT_EQ(m.program, setup - 0x30);
            EXPECT_EQ(m.parameter, edit);
            EXPECT_EQ(m.key, 0x26);
            EXPECT_EQ(m.value, 90);
        }
    }
}

// The module's settings are the module's: a channel's controllers do not undo them, values beyond
// the module's range are held to it, and what the module layer does not take never reaches the
// synth as a reset of its own. Checked on the synth's and the module's state, no SoundFont
// needed.
TEST(ModuleValues, StayTheModulesAndInItsRange) {
    struct Row {
        const char* what;
        Bytes events;
        const char* name;  // a value of the state
        double value;
    };
    const Bytes gsTuneMax = gs(0x10, {0x40, 0x00, 0x00, 0x00, 0x07, 0x0E, 0x08});  // +100.0
    const Bytes gsTuneOver = gs(0x10, {0x40, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F});
    const Bytes xgTuneOver = sysexOf({0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0x0F});
    const Bytes notNibbles = gs(0x10, {0x40, 0x00, 0x00, 0x00, 0x04, 0x7F, 0x00});
    const Bytes fine25 = rpn(0, 1, 80, 0);  // +25 cents
    const Bytes volume10 = controlChange(0, 0, 7, 10);
    const std::vector<Row> rows = {
        {"GS master tune, then CC121", cat({kGsReset, gsTuneMax, controlChange(0, 0, 121, 0)}),
         "synth ch0 gen52", 100},
        {"GS master tune and RPN fine tuning, then CC121",
         cat({kGsReset, gsTuneMax, fine25, controlChange(0, 0, 121, 0)}), "synth ch0 gen52", 125},
        {"GS master tune, then poly on", cat({kGsReset, gsTuneMax, controlChange(0, 0, 127, 0)}),
         "synth ch0 gen52", 100},
        {"GS master tune, then mono on", cat({kGsReset, gsTuneMax, controlChange(0, 0, 126, 1)}),
         "synth ch0 gen52", 100},
        {"NRPN cutoff -40, then CC121",
         cat({kGsReset, nrpn(0, 0x20, 24), controlChange(0, 0, 121, 0)}), "synth ch0 gen8",
         -40 * 12000.0f / 128},
        {"GS master tune 00 0F 0F 0F: its highest", cat({kGsReset, gsTuneOver}), "moduleTune", 100},
        {"XG master tune 00 0F 0F 0F: its highest", cat({kXgOn, xgTuneOver}), "moduleTune", 102.3},
        {"GS master tune of bytes that are no nibbles: ignored",
         cat({kGsReset, gsTuneMax, notNibbles}), "moduleTune", 100},
        {"GS master key shift 7F: +24", cat({kGsReset, gs(0x10, {0x40, 0x00, 0x05, 0x7F})}),
         "keyShift", 24},
        {"master coarse tuning 00: -24", cat({sysexOf({0x7F, 0x7F, 0x04, 0x04, 0x00, 0x00})}),
         "masterCoarseTune", -24},
        {"GS part 1 mono: the other parts still take their messages",
         cat({kGsReset, gs(0x10, {0x40, 0x11, 0x13, 0}), controlChange(0, 1, 7, 10)}),
         "synth ch1 cc7", 10},
        {"XG System On with device byte 00: no reset",
         cat({kGsReset, volume10, sysexOf({0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00})}),
         "synth ch0 cc7", 10},
        {"GM System On with a byte too many: no reset",
         cat({kGsReset, volume10, sysexOf({0x7E, 0x7F, 0x09, 0x01, 0x00})}), "synth ch0 cc7", 10},
        {"GM2 System On with a byte too many: no reset",
         cat({kGsReset, volume10, sysexOf({0x7E, 0x7F, 0x09, 0x03, 0x00})}), "mode", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const qvt::MidiSong song =
            qvt::parseMidiFile(smf(0, 100, {cat({row.events, endOfTrack(10)})}));
        BareModule bare;
        bare.playTo(song, 1000000);
        bool found = false;
        for (const auto& [name, value] : bare.state()) {
            if (name != row.name) continue;
            found = true;
            EXPECT_NEAR(value, row.value, 1e-3);
        }
        EXPECT_TRUE(found) << row.name;
    }
}

// A reset is held back with the messages after it until the synth renders: the synth ends up as
// if each message had been given to it at once, however many resets and messages come, whether
// they fit behind the held reset or not.
TEST(ModuleValues, HeldResetsLeaveTheStateOfResetsGivenAtOnce) {
    const Bytes gsTune = gs(0x10, {0x40, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00});
    Bytes between, many, longSysex;
    for (int i = 0; i < 40; ++i)
        between = cat({between, i % 3 ? kGsReset : kXgOn, controlChange(0, i % 16, 7, i),
                       programChange(0, i % 16, i)});
    for (int i = 0; i < 600; ++i)
        many = cat({many, controlChange(0, i % 16, 10 + i % 50, i % 128)});
    // Tuning messages (passed to the synth) of 2000 bytes each: more than the held bytes.
    Bytes tuning{0x7F, 0x7F, 0x08, 0x02, 0x00, 0x7F};
    for (int key = 0; key < 2000 / 4; ++key) tuning = cat({tuning, {uint8_t(key % 128), 60, 0, 0}});
    for (int i = 0; i < 10; ++i) longSysex = cat({longSysex, sysexOf(tuning)});
    const std::vector<std::pair<const char*, Bytes>> songs = {
        {"resets of every kind, messages between them", between},
        {"more messages after a reset than are held", cat({kGsReset, many, gsTune})},
        {"more bytes after a reset than are held",
         cat({kGsReset, longSysex, controlChange(0, 0, 7, 3)})},
        {"a reset last", cat({controlChange(0, 0, 7, 3), kXgOn})},
    };
    for (const auto& [what, events] : songs) {
        SCOPED_TRACE(what);
        const qvt::MidiSong song = qvt::parseMidiFile(smf(0, 100, {cat({events, endOfTrack(10)})}));
        BareModule held, atOnce;
        held.reset();
        held.send(song, 0, song.events.size());
        atOnce.reset();
        for (size_t i = 0; i < song.events.size(); ++i) {
            atOnce.send(song, i, i + 1);
            atOnce.module().flush();
        }
        EXPECT_EQ(differences(held.state(), atOnce.state()), std::vector<std::string>{});
    }
}

}  // namespace
