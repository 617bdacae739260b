// The PulseAudio output against a private server of our own with a null sink: its buffer grows
// after the server runs dry, up to its limit, and the engine reports ends early enough for the
// larger buffer; its thread is raised as far as the system allows and says so truly; with no
// server, the server's reason is the one given. Skipped where no server can be started or no
// SoundFont is installed. The named stream played through TMediaPlayer is tested in
// tests/player/test_media_player_sound.cpp.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "eventually.h"
#include "midi_bytes.h"
#include "pulse_output.h"
#include "pulse_server.h"
#include "qvt/playback/synth_engine.h"
#include "qvt/playback/synth_settings.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "thread_priority.h"

namespace {

using namespace qvt::test;

// No server where PULSE_SERVER points: our stream is the one output tried, and the reason it
// gives is the server's. Needs no PulseAudio server.
TEST(PulseOutput, UnreachableServerIsTheReasonNoOutputOpened) {
    ScratchDir scratch;
    const ServerVariable variable("unix:" + scratch.file("no-server"));
    struct Silence : qvt::AudioSource {
        void render(float*, float*, int) override {}
        bool busy() const override { return false; }
        void requestGrown(int) override {}
    } silence;
    const qvt::SynthSettings settings;
    qvt::OutputRequest request;
    request.fluidSettings = settings.get();
    request.streamName = "test";
    try {
        qvt::openFirstAudioOutput("pulseaudio", request, silence);
        ADD_FAILURE() << "opened";
    } catch (const qvt::Error& e) {
        EXPECT_EQ(e.code(), qvt::Error::Code::NoAudioOutput);
        EXPECT_EQ(e.items(), std::vector<std::string>{"pulseaudio"});
        EXPECT_EQ(e.name(), "pulseaudio");
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(e.cause()->code(), qvt::Error::Code::SoundServerUnreachable);
    }
}

// A quiet tone whose render call can be told to stall once, as a starved thread would; or
// silence.
struct StallingTone {
    std::atomic<int64_t> frames{0};
    std::atomic<int> stallMs{0};
    std::atomic<bool> silent{false};
    double phase = 0;

    static void render(void* data, float* left, float* right, int frames) {
        auto* self = static_cast<StallingTone*>(data);
        if (const int ms = self->stallMs.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        for (int i = 0; i < frames; ++i) {
            left[i] = right[i] = self->silent ? 0.0f : float(0.1 * std::sin(self->phase));
            self->phase += 2 * M_PI * 440 / 44100;
        }
        self->frames.fetch_add(frames);
    }
};

// Longer than the largest buffer the stream grows to, with its server's latency on top: each
// stall runs the server dry.
const int kStallMs = 300;

class PulseStream : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePulseAudio()) GTEST_SKIP() << "no PulseAudio server installed (pulseaudio)";
        server_ = std::make_unique<PrivateServer>(scratch_.path());
        if (!server_->start())
            GTEST_SKIP() << "a private PulseAudio server could not be started: "
                         << server_->failure();
    }

    qvt::PulseOutput::Options options() const {
        qvt::PulseOutput::Options o;
        o.server = server_->address();
        o.streamName = "test tone";
        o.sampleRate = 44100;
        o.bufferFrames = 1024;
        return o;
    }

    // Stalls the stream's thread once and waits for the server to report running dry and for a
    // change of buffer that follows to be through.
    static bool starveOnce(StallingTone& tone, const qvt::PulseOutput& output) {
        const int64_t before = output.underruns();
        const int target = output.targetFrames();
        const int limit = qvt::PulseOutput::growthLimit(1024, 44100);
        tone.stallMs = kStallMs;
        return eventually([&] {
            return output.underruns() > before &&
                   (output.targetFrames() > target || target == limit);
        });
    }

    ScratchDir scratch_;
    std::unique_ptr<PrivateServer> server_;
};

TEST_F(PulseStream, BufferDoublesAfterUnderflowsUpToItsLimitAndTheSoundFlowsOn) {
    StallingTone tone;
    std::atomic<int> toldLargest{0};
    qvt::PulseOutput::Options o = options();
    o.requestGrown = [&](int frames) { toldLargest = frames; };
    qvt::PulseOutput output(o, &StallingTone::render, &tone);
    const int limit = qvt::PulseOutput::growthLimit(1024, 44100);
    EXPECT_EQ(limit, 4410);  // 100 ms
    ASSERT_TRUE(eventually([&] { return tone.frames.load() >= 44100 / 2; }));

    // 1024, 2048, 4096, then the limit; a busy machine may run it dry once more on its own.
    std::vector<int> targets{output.targetFrames()};
    for (int stall = 0; stall < 6; ++stall) {
        ASSERT_TRUE(starveOnce(tone, output)) << "stall " << stall << ": " << output.underruns()
                                              << " underruns, target " << output.targetFrames();
        targets.push_back(output.targetFrames());
    }
    std::string seen;
    for (const int t : targets) seen += std::to_string(t) + " ";
    SCOPED_TRACE("targets: " + seen);
    EXPECT_TRUE(targets[1] > targets[0] || targets[0] == limit);
    for (size_t i = 1; i < targets.size(); ++i) {
        const int t = targets[i];
        EXPECT_TRUE(t == limit || (t % 1024 == 0 && ((t / 1024) & (t / 1024 - 1)) == 0)) << t;
        EXPECT_GE(t, targets[i - 1]);
    }
    EXPECT_EQ(targets.back(), limit);
    EXPECT_GE(output.underruns(), 6);
    // What the server asks for at once follows, within the limit, and whoever must know is told.
    EXPECT_GE(output.largestRequest(), limit);
    EXPECT_LE(output.largestRequest(), limit);
    EXPECT_EQ(toldLargest.load(), output.largestRequest());

    // The sound goes on: the server keeps taking it, a second's worth and more.
    const int64_t after = tone.frames.load();
    EXPECT_TRUE(eventually([&] { return tone.frames.load() >= after + 44100; }));
    EXPECT_FALSE(output.failed());
}

// The stream's volume is the one the desktop's mixer shows: set here, the server has it; changed
// in the mixer, the stream follows. What is not heard yet is about the server's latency.
TEST_F(PulseStream, VolumeIsTheStreamsOwnAndFollowsTheMixer) {
    StallingTone tone;
    qvt::PulseOutput output(options(), &StallingTone::render, &tone);
    ASSERT_TRUE(output.hasVolume());
    ASSERT_TRUE(eventually([&] { return tone.frames.load() >= 44100 / 4; }));
    EXPECT_GT(output.lagFrames(), 0);
    EXPECT_LT(output.lagFrames(), 44100 / 2);

    const std::string pactl = "pactl --server=" + server_->address();
    output.setVolume(0.5);
    EXPECT_TRUE(eventually([&] {
        return commandOutput(pactl + " list sink-inputs").find("/  50% /") != std::string::npos;
    })) << commandOutput(pactl + " list sink-inputs");
    const std::string inputs = commandOutput(pactl + " list short sink-inputs");
    const std::string index = inputs.substr(0, inputs.find_first_not_of("0123456789"));
    ASSERT_FALSE(index.empty()) << inputs;
    commandOutput(pactl + " set-sink-input-volume " + index + " 25%");
    EXPECT_TRUE(eventually([&] { return std::fabs(output.volume() - 0.25) < 0.01; }))
        << output.volume();
}

// Running dry in silence loses nothing anyone hears (the output waits for the SoundFont, a song
// has ended): the buffer stays as it is, and Play stays quick.
TEST_F(PulseStream, RunningDryInSilenceLeavesTheBufferAlone) {
    StallingTone tone;
    tone.silent = true;
    qvt::PulseOutput output(options(), &StallingTone::render, &tone);
    ASSERT_TRUE(eventually([&] { return tone.frames.load() >= 44100 / 2; }));
    // What it starts with depends on what its thread got (see below).
    const int start = output.targetFrames();
    for (int stall = 0; stall < 2; ++stall) {
        const int64_t before = output.underruns();
        tone.stallMs = kStallMs;
        ASSERT_TRUE(eventually([&] { return output.underruns() > before; })) << "stall " << stall;
    }
    const int64_t after = tone.frames.load();
    EXPECT_TRUE(eventually([&] { return tone.frames.load() >= after + 44100 / 2; }));
    EXPECT_EQ(output.targetFrames(), start);
    EXPECT_EQ(output.largestRequest(), start);
}

// A thread that got nothing above ordinary work (no real-time limit, no broker on the bus) is
// preempted by any busy process: its stream starts at twice the buffer asked for instead of
// waiting to run dry first. A raised one keeps the buffer asked for.
TEST_F(PulseStream, StreamOfAnUnraisedThreadStartsAtTwiceTheBuffer) {
    struct Case {
        const char* what;
        bool raise;
    };
    for (const Case& c : {Case{"nothing granted", false}, Case{"as far as allowed", true}}) {
        SCOPED_TRACE(c.what);
        StallingTone tone;
        tone.silent = true;
        qvt::PulseOutput::Options o = options();
        std::atomic<int> toldLargest{0};
        o.requestGrown = [&](int frames) { toldLargest = frames; };
        if (!c.raise) {
            o.priority.realtimePriority = 0;  // not asked for directly
            o.priority.busAddress = "unix:path=" + scratch_.path() + "/no-bus";
        }
        qvt::PulseOutput output(o, &StallingTone::render, &tone);
        if (!c.raise) {
            ASSERT_EQ(output.scheduling(), qvt::ThreadScheduling::Normal);
        }
        const int expected = output.scheduling() == qvt::ThreadScheduling::Normal ? 2048 : 1024;
        EXPECT_TRUE(eventually([&] { return output.targetFrames() == expected; }))
            << output.targetFrames();
        ASSERT_TRUE(eventually([&] { return tone.frames.load() >= 44100 / 4; }));
        EXPECT_EQ(output.targetFrames(), expected);
        EXPECT_GE(output.largestRequest(), expected);
        if (expected > 1024) {
            EXPECT_EQ(toldLargest.load(), output.largestRequest());
        }
    }
}

// Whatever this process may have (root, a real-time limit, a broker on the system bus, or none
// of them), what the output says its thread got is what the kernel says the thread has.
TEST_F(PulseStream, ThreadIsRaisedAsFarAsAllowedAndSaysWhatItGot) {
    StallingTone tone;
    qvt::PulseOutput output(options(), &StallingTone::render, &tone);
    const pid_t tid = output.threadId();
    ASSERT_NE(tid, 0);
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), name);
    EXPECT_EQ(name, "qvt-audio");
    EXPECT_EQ(output.scheduling(), qvt::currentScheduling(tid));
    bool mayBeRealtime = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        mayBeRealtime = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    if (mayBeRealtime) {
        EXPECT_EQ(output.scheduling(), qvt::ThreadScheduling::Realtime);
        // Whatever the program starts from that thread does not inherit it.
        EXPECT_EQ(sched_getscheduler(tid), SCHED_FIFO | SCHED_RESET_ON_FORK);
    }
}

// Once the stream has grown its buffer, the engine reports a song's end early enough for the
// largest request of the larger buffer, which keeps continuous play gapless.
TEST_F(PulseStream, EngineReportsEndsEarlyEnoughForTheGrownBuffer) {
    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    ServerVariable variable(server_->address());
    std::atomic<int> stallMs{0};
    qvt::EngineOptions engineOptions;
    engineOptions.driver = "pulseaudio";
    engineOptions.period = 1024;
    engineOptions.monitor = [&](const float*, const float*, int, int64_t) {
        if (const int ms = stallMs.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    qvt::SynthEngine engine(engineOptions);
    engine.waitUntilReady();
    ASSERT_EQ(engine.outputName(), "pulseaudio");
    const int rate = engine.sampleRate();
    const int64_t before = std::llround(engine.endLead() * rate);
    EXPECT_GE(before, qvt::endLeadFrames(1024, rate));
    const std::vector<std::string> names = {"realtime", "high priority", "normal"};
    EXPECT_NE(std::find(names.begin(), names.end(), engine.outputScheduling()), names.end());

    // A held organ chord: the buffer grows only when the server runs dry in the middle of sound.
    using namespace qvt::test;
    const auto chord = std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(
        0, 600,
        {cat({tempo(0, 600000), programChange(0, 0, 19), noteOn(0, 0, 60, 100),
              noteOn(0, 0, 64, 100), noteOff(30000, 0, 60), noteOff(0, 0, 64), endOfTrack()})})));
    ASSERT_TRUE(engine.start(chord, {}));
    const int64_t grown = qvt::endLeadFrames(qvt::PulseOutput::growthLimit(1024, rate), rate);
    for (int stall = 0; stall < 8 && std::llround(engine.endLead() * rate) < grown; ++stall) {
        const int64_t underruns = engine.underruns();
        const double lead = engine.endLead();
        stallMs = kStallMs;
        const bool grew =
            eventually([&] { return engine.underruns() > underruns && engine.endLead() > lead; });
        ASSERT_TRUE(grew) << "stall " << stall;
    }
    EXPECT_EQ(std::llround(engine.endLead() * rate), grown);
    engine.stop();
}

}  // namespace
