// The table of outputs: which are tried and in what order, what the error says when none opens,
// and the file output through the interface every output has.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "eventually.h"
#include "qvt/core/error.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"

namespace {

// Counts what it is asked for; a quiet constant signal.
class CountingSource : public qvt::AudioSource {
public:
    void render(float* left, float* right, int frames) override {
        thread = std::this_thread::get_id();
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.25f;
        rendered += frames;
    }
    bool busy() const override { return wanted.load(); }
    void requestGrown(int frames) override { grownTo = frames; }

    std::atomic<int64_t> rendered{0};
    std::atomic<bool> wanted{true};
    std::atomic<int> grownTo{0};
    std::atomic<std::thread::id> thread{};
};

std::vector<std::string> fluidSynthDrivers(fluid_settings_t* settings) {
    std::vector<std::string> names;
    fluid_settings_foreach_option(settings, "audio.driver", &names,
                                  [](void* data, const char*, const char* name) {
                                      static_cast<std::vector<std::string>*>(data)->push_back(name);
                                  });
    return names;
}

// Our synth's settings, and what an output is opened with: a scratch folder for the file output.
class AudioOutputs : public ::testing::Test {
protected:
    AudioOutputs() {
        request.fluidSettings = settings.get();
        request.tempFolder = scratch.path();
    }

    // What openFirstAudioOutput() throws for `named`; nothing, and a failure, when it opens.
    std::optional<qvt::Error> refusal(const std::string& named) {
        try {
            qvt::openFirstAudioOutput(named, request, source);
            ADD_FAILURE() << named << " opened";
        } catch (const qvt::Error& e) {
            return e;
        }
        return std::nullopt;
    }

    ScratchDir scratch;
    const qvt::SynthSettings settings;
    CountingSource source;
    qvt::OutputRequest request;
};

TEST_F(AudioOutputs, TriedInOrderOfPreferenceWithTheFileOutputOnlyByName) {
    const std::vector<std::string> tried = qvt::outputCandidates("", settings.get());
    ASSERT_GE(tried.size(), 2u);
    EXPECT_EQ(tried[0], "pulseaudio");
    EXPECT_EQ(tried[1], "alsa");
    EXPECT_EQ(std::count(tried.begin(), tried.end(), "file"), 0);
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), tried.size());
    // Every other driver FluidSynth has follows, in its own order.
    std::vector<std::string> others;
    for (const std::string& name : fluidSynthDrivers(settings.get()))
        if (name != "pulseaudio" && name != "alsa" && name != "file") others.push_back(name);
    EXPECT_EQ(std::vector<std::string>(tried.begin() + 2, tried.end()), others);

    EXPECT_EQ(qvt::outputCandidates("file", settings.get()), std::vector<std::string>{"file"});
    EXPECT_EQ(qvt::outputCandidates("jack", settings.get()), std::vector<std::string>{"jack"});
}

TEST_F(AudioOutputs, NoOutputSaysWhatWasTriedAndWhyOneFailedOrWhichThereAre) {
    // An output nobody has: not tried, and every output there is is named instead.
    const std::optional<qvt::Error> unknown = refusal("no-such-output");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code(), qvt::Error::Code::UnknownAudioOutput);
    EXPECT_EQ(unknown->name(), "no-such-output");
    std::vector<std::string> every = qvt::outputCandidates("", settings.get());
    every.insert(every.begin() + 2, "file");
    EXPECT_EQ(unknown->items(), every);
    EXPECT_EQ(source.rendered.load(), 0);

    // A file that cannot be made: the file output's own error is the reason.
    request.audioFile = scratch.file("no/such/folder/out.wav");
    const std::optional<qvt::Error> noFile = refusal("file");
    ASSERT_TRUE(noFile);
    EXPECT_EQ(noFile->code(), qvt::Error::Code::NoAudioOutput);
    EXPECT_EQ(noFile->items(), std::vector<std::string>{"file"});
    EXPECT_NE(noFile->cause(), nullptr);
    EXPECT_EQ(noFile->name(), "file");
    EXPECT_EQ(source.rendered.load(), 0);
}

TEST_F(AudioOutputs, FileOutputPlaysItsSourceOnItsOwnThreadUntilClosed) {
    request.audioFile = scratch.file("out.wav");
    request.fileRealTime = false;

    std::unique_ptr<qvt::AudioOutput> output = qvt::openFirstAudioOutput("file", request, source);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->name(), "file");
    EXPECT_EQ(output->filePath(), scratch.file("out.wav"));
    EXPECT_EQ(output->largestRequest(), 1024);  // unpaced, whatever the period
    EXPECT_FALSE(output->failed());
    EXPECT_EQ(output->underruns(), 0);
    EXPECT_EQ(output->scheduling(), qvt::ThreadScheduling::Normal);
    ASSERT_TRUE(eventually([&] { return source.rendered.load() >= 10 * 1024; }));
    EXPECT_NE(source.thread.load(), std::this_thread::get_id());

    // Nothing to do: it sleeps until woken with work.
    source.wanted = false;
    int64_t before = source.rendered.load();
    ASSERT_TRUE(eventually([&] {
        const int64_t now = source.rendered.load();
        const bool still = now == before;
        before = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return still;
    }));
    source.wanted = true;
    output->wake();
    ASSERT_TRUE(eventually([&] { return source.rendered.load() > before; }));

    output.reset();
    const int64_t closedAt = source.rendered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source.rendered.load(), closedAt);
    EXPECT_GE(ScratchDir::read(scratch.file("out.wav")).size(), 44u + size_t(closedAt) * 4);

    // Paced like a sound card, its blocks are the period asked for.
    request.fileRealTime = true;
    request.period = 256;
    output = qvt::openAudioOutput("file", request, source);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->largestRequest(), 256);
}

}  // namespace
