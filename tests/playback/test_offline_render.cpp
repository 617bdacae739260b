// FluidSynth for real without an output: the scheduler into the synth, and qvt render's files
// against FluidSynth's own writer. Needs a General MIDI SoundFont; skipped without one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fluid_target.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "qvt/playback/offline_render.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_fixtures.h"
#include "wav_file.h"

namespace {

using namespace qvt::test;

// Stop in the middle of a note held by the pedal: silence from the next synthesizer block on,
// but for the faint last of the reverb.
// Also once a part has been made mono and back, which makes each part a basic channel of its own
// in the synth.
TEST(FluidSynthRender, StopLeavesNothingSounding) {
    REQUIRE_SOUNDFONT();
    const qvt::LoadedSynth loaded(qvt::findSoundFonts({}));
    fluid_synth_t* synth = loaded.get();
    const Bytes mono = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x13, 0x00, 0x1B, 0xF7});
    const Bytes poly = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x13, 0x01, 0x1A, 0xF7});
    const Bytes monoFirst = smf(
        0, 600,
        {cat({mono, poly, programChange(0, 0, 0), controlChange(0, 0, 64, 127),
              noteOn(1, 0, 60, 110), noteOn(0, 0, 64, 110), noteOff(300, 0, 60), endOfTrack(99)})});
    for (const Bytes& bytes : {chordSong(), monoFirst}) {
        qvt::FluidSynthTarget target(synth);
        qvt::SongScheduler scheduler(target, 44100, target.quantum());
        scheduler.start(std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(bytes)));
        std::vector<float> left(4410), right(4410);
        scheduler.render(left.data(), right.data(), 4410);  // 100 ms into the chord
        ASSERT_GT(std::fabs(left[4000]) + std::fabs(right[4000]), 0.0f);
        scheduler.stop();
        scheduler.render(left.data(), right.data(), 4410);
        float loudest = 0;
        for (size_t i = size_t(target.quantum()); i < left.size(); ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        EXPECT_LT(loudest, 0.001f);  // -60 dB
        EXPECT_EQ(fluid_synth_get_active_voice_count(synth), 0);
    }
}

TEST(FluidSynthRender, SongToAudioFile) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());

    const std::string wavPath = scratch.file("song.wav");
    qvt::renderSongToFile(song, wavPath, qvt::AudioFileFormat::Wav);
    const Wav wav = readWav(wavPath);
    EXPECT_EQ(wav.sampleRate, 44100);
    // The song and a ringing tail of at most two seconds.
    EXPECT_GE(wav.samples.size(), size_t(44100) * 4 / 10 * 2);
    EXPECT_LE(wav.samples.size(), size_t(44100) * 25 / 10 * 2);
    EXPECT_GT(rms(wav.samples, 0, size_t(44100) * 3 / 10 * 2), 0.01);

    const std::string flacPath = scratch.file("song.flac");
    qvt::renderSongToFile(song, flacPath, qvt::AudioFileFormat::Flac);
    const std::vector<uint8_t> flac = ScratchDir::read(flacPath);
    ASSERT_GE(flac.size(), 4u);
    EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");

    // A folder that is not there: an error, and nothing left behind.
    EXPECT_THROW(
        qvt::renderSongToFile(song, scratch.file("no/such.wav"), qvt::AudioFileFormat::Wav),
        qvt::Error);
    EXPECT_THROW(
        qvt::renderSongToFile(song, scratch.file("no/such.flac"), qvt::AudioFileFormat::Flac),
        qvt::Error);
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"song.wav", "song.flac"}));
}

// FluidSynth's own file writer fed by the player's scheduler a synthesizer block (64 frames) at a
// time, in blocks of 1024 frames, with a tail of up to two seconds: how qvt render made its files
// before its sound went through the limiter.
std::vector<uint8_t> renderedByFluidSynthsFileWriter(const qvt::MidiSong& song,
                                                     const std::string& path, const char* type) {
    class WriterTarget : public qvt::SynthTarget {
    public:
        WriterTarget(fluid_synth_t* synth, fluid_file_renderer_t* writer)
            : synth_(synth), writer_(writer) {}
        void send(const qvt::MidiEvent& e, qvt::ByteView payload) override {
            synth_.send(e, payload);
        }
        void releaseAll() override { synth_.releaseAll(); }
        void silenceAll() override { synth_.silenceAll(); }
        void reset() override { synth_.reset(); }
        bool sounding() const override { return synth_.sounding(); }
        void render(float*, float*, int frames) override {
            for (int done = 0; done < frames; done += 64)
                EXPECT_EQ(fluid_file_renderer_process_block(writer_), FLUID_OK);
        }

    private:
        qvt::FluidSynthTarget synth_;
        fluid_file_renderer_t* writer_;
    };
    const qvt::SynthSettings settings;
    fluid_settings_setstr(settings.get(), "audio.file.name", path.c_str());
    fluid_settings_setstr(settings.get(), "audio.file.type", type);
    fluid_settings_setint(settings.get(), "audio.period-size", 64);
    const qvt::FluidSynthPtr synth = settings.makeSynth();
    qvt::loadSoundFonts(synth.get(), qvt::findSoundFonts({}));
    fluid_file_renderer_t* writer = new_fluid_file_renderer(synth.get());
    {
        WriterTarget target(synth.get(), writer);
        qvt::SongScheduler scheduler(target, 44100, 64, 2.0);
        scheduler.start(std::make_shared<const qvt::MidiSong>(song));
        std::vector<float> left(1024), right(1024);
        while (scheduler.active()) scheduler.render(left.data(), right.data(), 1024);
    }
    delete_fluid_file_renderer(writer);
    return ScratchDir::read(path);
}

// A song that stays within the limiter's ceiling renders to the very same bytes as FluidSynth's
// own file writer gives: the limiter leaves it untouched and its delay is taken out.
TEST(FluidSynthRender, QuietSongGivesTheSameFileAsFluidSynthsOwnWriter) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());
    for (const auto& [format, type] : {std::pair{qvt::AudioFileFormat::Wav, "wav"},
                                       std::pair{qvt::AudioFileFormat::Flac, "flac"}}) {
        SCOPED_TRACE(type);
        const std::string ours = scratch.file(std::string("ours.") + type);
        ASSERT_TRUE(qvt::renderSongToFile(song, ours, format));
        const std::vector<uint8_t> expected = renderedByFluidSynthsFileWriter(
            song, scratch.file(std::string("theirs.") + type), type);
        ASSERT_GT(expected.size(), 10000u);  // a whole file, not just a header
        EXPECT_TRUE(ScratchDir::read(ours) == expected);
    }
}

TEST(FluidSynthRender, AudioFileReportsProgressAndCanBeCancelled) {
    REQUIRE_SOUNDFONT();
    ScratchDir scratch;
    const qvt::MidiSong song = qvt::parseMidiFile(chordSong());
    const std::string path = scratch.write("song.wav", {1, 2, 3});
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);

    // Frames counted up towards the song and its longest tail; all of them land in the file,
    // which replaces the old one and keeps its mode.
    std::vector<int64_t> done;
    int64_t total = 0;
    ASSERT_TRUE(qvt::renderSongToFile(song, path, qvt::AudioFileFormat::Wav, {},
                                      [&](int64_t framesDone, int64_t framesTotal) {
                                          done.push_back(framesDone);
                                          total = framesTotal;
                                          return true;
                                      }));
    EXPECT_NEAR(double(total), (double(kChordSongUs) / 1e6 + 2.0) * 44100, 1.0);
    ASSERT_FALSE(done.empty());
    EXPECT_GT(done.front(), 0);
    EXPECT_TRUE(std::adjacent_find(done.begin(), done.end(), std::greater_equal<int64_t>()) ==
                done.end());
    EXPECT_LE(done.back(), total + 1024);
    EXPECT_EQ(int64_t(readWav(path).samples.size()), done.back() * 2);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Cancelled at the first report or later: the old file stays as it was, nothing else is left.
    const std::vector<uint8_t> rendered = ScratchDir::read(path);
    for (const qvt::AudioFileFormat format :
         {qvt::AudioFileFormat::Wav, qvt::AudioFileFormat::Flac}) {
        for (const int stopAt : {1, 10}) {
            SCOPED_TRACE(stopAt);
            int calls = 0;
            EXPECT_FALSE(qvt::renderSongToFile(song, path, format, {},
                                               [&](int64_t, int64_t) { return ++calls < stopAt; }));
            EXPECT_EQ(calls, stopAt);
            EXPECT_EQ(ScratchDir::read(path), rendered);
            EXPECT_EQ(scratch.names(), std::set<std::string>{"song.wav"});
        }
    }
}

}  // namespace
