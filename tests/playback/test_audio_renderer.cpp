// The engine's audio thread on its own: the renderer against a target that records what it is
// sent, with no output; the test's thread plays the output's part and the controlling thread's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio_handover.h"
#include "audio_renderer.h"
#include "chase.h"
#include "end_notifier.h"
#include "eventually.h"
#include "limiter.h"
#include "midi_bytes.h"
#include "qvt/core/midi_file.h"

namespace {

// Allocations made on this thread while `countingAllocations` is set.
thread_local bool countingAllocations = false;
thread_local int allocations = 0;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (countingAllocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not hold the free() against the new of a caller.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace qvt::test;

const int kRate = 44100;
const int kBlock = 256;

// Counts what it is given, allocating nothing, so that the renderer's own allocations show.
class Recorder : public qvt::SynthTarget {
public:
    void send(const qvt::MidiEvent&, qvt::ByteView) override { ++calls; }
    void releaseAll() override { ++calls; }
    void silenceAll() override { ++silenced; }
    void reset() override { ++calls; }
    void render(float* left, float* right, int frames) override {
        if (handover) seen = handover->read();
        std::fill(left, left + frames, 0.5f);
        std::fill(right, right + frames, 0.5f);
        frame += frames;
    }
    bool sounding() const override { return false; }

    int64_t frame = 0;
    int calls = 0;
    int silenced = 0;
    // What the other threads could read while the block was rendered.
    const qvt::AudioHandover* handover = nullptr;
    qvt::PlayState seen;
};

// A note at 0 and the end at `ms` (1 ms a tick).
std::shared_ptr<const qvt::MidiSong> song(int ms) {
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(
        smf(0, 600, {cat({tempo(0, 600000), noteOn(0, 0, 60, 100), endOfTrack(ms)})})));
}

// The renderer with what it is built from; blocks are rendered as an output asks for them.
struct Rig {
    qvt::AudioHandover handover;
    qvt::EndNotifier notifier{handover};
    Recorder target;
    std::atomic<double> rate{1.0};
    qvt::EndLead lead{kRate};
    int monitored = 0;  // blocks the monitor saw
    int64_t monitoredAt = 0;
    qvt::AudioRenderer renderer{handover,
                                notifier,
                                target,
                                kRate,
                                1,
                                rate,
                                lead,
                                [this](const float*, const float*, int, int64_t at) {
                                    ++monitored;
                                    monitoredAt = at;
                                }};
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

    void block() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        renderer.render(left.data(), right.data(), kBlock);
    }
    uint64_t start(std::shared_ptr<const qvt::MidiSong> s, uint64_t play = 0) {
        qvt::EngineCommand command;
        command.kind = qvt::EngineCommand::Kind::Start;
        command.song = std::move(s);
        command.play = play;
        return handover.post(command);
    }
    uint64_t seek(const std::shared_ptr<const qvt::MidiSong>& s, int64_t us) {
        qvt::EngineCommand command;
        command.kind = qvt::EngineCommand::Kind::Seek;
        command.chase = qvt::makeChase(*s, us);  // as the controlling thread prepares it
        command.seekSong = s.get();
        command.seekUs = us;
        return handover.post(command);
    }
    uint64_t stop() {
        qvt::EngineCommand command;
        return handover.post(command);
    }
};

// Until it is ready the renderer gives silence and touches neither the target nor the commands;
// then a start waiting is taken at the next block, acknowledged, and its state published.
TEST(AudioRenderer, SilentUntilReadyThenStartsAtTheNextBlock) {
    Rig rig;
    const auto tune = song(1000);
    const uint64_t started = rig.start(tune);
    rig.block();
    EXPECT_TRUE(std::all_of(rig.left.begin(), rig.left.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(rig.target.frame, 0);
    EXPECT_EQ(rig.target.calls + rig.target.silenced, 0);
    EXPECT_FALSE(rig.handover.acknowledged(started));
    EXPECT_FALSE(rig.renderer.busy());  // the file output would sleep
    EXPECT_EQ(rig.monitored, 0);

    rig.renderer.setReady();
    EXPECT_TRUE(rig.renderer.busy());  // the start waits
    rig.target.handover = &rig.handover;
    rig.block();
    EXPECT_TRUE(rig.handover.acknowledged(started));
    // Published before the block was rendered, so before the command was acknowledged.
    EXPECT_TRUE(rig.target.seen.playing);
    EXPECT_EQ(rig.target.seen.songLengthUs, 1000000);
    const qvt::PlayState state = rig.handover.read();
    EXPECT_EQ(state.clock, kBlock);
    EXPECT_EQ(state.songStart, 0);
    EXPECT_EQ(state.songLengthUs, 1000000);
    EXPECT_EQ(state.songLength, kRate);
    EXPECT_EQ(state.anchorClock, 0);
    EXPECT_TRUE(state.playing);
    EXPECT_TRUE(state.active);
    EXPECT_FALSE(state.hasLastEnd);
    EXPECT_EQ(rig.target.frame, kBlock);
    // The limiter's look-ahead: the monitor hears the block that long after the clock.
    EXPECT_EQ(rig.monitored, 1);
    EXPECT_EQ(rig.monitoredAt, -qvt::Limiter::lookaheadFrames(kRate));
}

// The end is told through the notifier, a lead ahead, with the end published first; a song
// started then begins exactly where the one before ends.
TEST(AudioRenderer, EndGoesToTheNotifierAndTheNextSongFollowsWithoutAGap) {
    Rig rig;
    rig.lead.reset(64);
    const int64_t lead = qvt::endLeadFrames(64, kRate);
    ASSERT_LT(lead, 4410);
    rig.renderer.setReady();
    std::atomic<int> ends{0};
    rig.start(song(100), rig.notifier.arm([&] { ++ends; }));
    while (!rig.handover.read().hasLastEnd) {
        rig.block();
        ASSERT_LT(rig.target.frame, 4410);
    }
    const qvt::PlayState ended = rig.handover.read();
    EXPECT_GE(ended.clock, 4410 - lead);
    EXPECT_LT(ended.clock, 4410 - lead + kBlock);
    EXPECT_EQ(ended.lastEnd.startSample, 0);
    EXPECT_EQ(ended.lastEnd.endSample, 4410);
    EXPECT_FALSE(ended.playing);
    EXPECT_TRUE(ended.active);
    ASSERT_TRUE(eventually([&] { return ends.load() == 1; }));

    rig.start(song(50), rig.notifier.arm({}));
    rig.block();
    const qvt::PlayState next = rig.handover.read();
    EXPECT_EQ(next.songStart, 4410);
    EXPECT_EQ(next.anchorClock, 4410);
    EXPECT_EQ(next.anchorSongUs, 0);
    EXPECT_EQ(next.songLengthUs, 50000);
    EXPECT_TRUE(next.playing);
    EXPECT_EQ(ends.load(), 1);
}

// A seek is accepted while the song plays and refused once it has stopped; a stop keeps the
// place where it cut the song short. None of it allocates on the audio thread.
TEST(AudioRenderer, SeeksAreTakenWhilePlayingAndAStopKeepsItsPlace) {
    Rig rig;
    rig.renderer.setReady();
    const auto tune = song(60000);
    rig.start(tune);
    for (int i = 0; i < 4; ++i) rig.block();

    const uint64_t forward = rig.seek(tune, 5000000);
    countingAllocations = true;
    rig.block();
    countingAllocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(rig.handover.acknowledged(forward));
    EXPECT_TRUE(rig.renderer.seekAccepted(forward));
    qvt::PlayState state = rig.handover.read();
    EXPECT_EQ(state.seekCount, 1u);
    EXPECT_EQ(state.anchorSongUs, 5000000);  // the place sought, while the ramp runs

    for (int i = 0; i < 4; ++i) rig.block();
    const int64_t stoppedAt = rig.handover.read().clock;
    const uint64_t stopped = rig.stop();
    countingAllocations = true;
    rig.block();
    rig.block();
    countingAllocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(rig.handover.acknowledged(stopped));
    state = rig.handover.read();
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.songStop, stoppedAt);
    EXPECT_EQ(state.clock, stoppedAt + 2 * kBlock);

    const uint64_t late = rig.seek(tune, 1000000);
    rig.block();
    EXPECT_TRUE(rig.handover.acknowledged(late));
    EXPECT_FALSE(rig.renderer.seekAccepted(late));
    EXPECT_EQ(rig.handover.read().seekCount, 1u);
}

// What the other threads set is taken at the next block: the rate, the gain, the end lead (which
// an output's growing requests raise and never lower); and a restart, with no output, silences
// the song and drops what the limiter held back.
TEST(AudioRenderer, TakesRateGainAndLeadAtTheNextBlock) {
    Rig rig;
    rig.renderer.setReady();
    rig.start(song(60000));
    for (int i = 0; i < 4; ++i) rig.block();
    EXPECT_EQ(rig.left.back(), 0.5f);  // within the ceiling: untouched

    rig.rate = 2.0;
    rig.renderer.setGain(0.5f);
    EXPECT_EQ(rig.handover.read().rate, 1.0);
    rig.block();
    EXPECT_EQ(rig.handover.read().rate, 2.0);
    EXPECT_EQ(rig.left.front(), 0.25f);
    EXPECT_EQ(rig.right.back(), 0.25f);

    rig.lead.reset(1024);
    rig.renderer.requestGrown(4096);
    EXPECT_EQ(rig.lead.frames(), qvt::endLeadFrames(4096, kRate));
    rig.renderer.requestGrown(2048);
    EXPECT_EQ(rig.lead.frames(), qvt::endLeadFrames(4096, kRate));

    rig.renderer.setGain(1.0f);
    const int silencedBefore = rig.target.silenced;
    rig.renderer.restart();
    const qvt::PlayState state = rig.handover.read();
    EXPECT_FALSE(state.playing);
    EXPECT_FALSE(state.active);
    EXPECT_GT(rig.target.silenced, silencedBefore);
    rig.block();
    const int delay = qvt::Limiter::lookaheadFrames(kRate);
    EXPECT_EQ(rig.left[delay - 1], 0.0f);  // what the old output never played is gone
    EXPECT_EQ(rig.left[delay], 0.5f);
}

}  // namespace
