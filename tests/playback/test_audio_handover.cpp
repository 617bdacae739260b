// What passes between the engine's threads: commands in order and acknowledged, a full queue that
// refuses without losing the song, retired songs freed only by their reader, and a published
// state that a reader never sees half written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio_handover.h"

namespace {

std::shared_ptr<const qvt::MidiSong> song() {
    return std::make_shared<const qvt::MidiSong>();
}

qvt::EngineCommand start(std::shared_ptr<const qvt::MidiSong> s, uint64_t play) {
    qvt::EngineCommand command;
    command.kind = qvt::EngineCommand::Kind::Start;
    command.song = std::move(s);
    command.play = play;
    return command;
}

TEST(AudioHandover, CommandsComeInOrderAndAreAcknowledgedUpToTheLastTaken) {
    qvt::AudioHandover handover;
    EXPECT_FALSE(handover.commandsWaiting());
    std::vector<uint64_t> sequences;
    for (uint64_t play = 1; play <= 3; ++play) {
        qvt::EngineCommand command = start(song(), play);
        sequences.push_back(handover.post(command));
    }
    qvt::EngineCommand stop;
    sequences.push_back(handover.post(stop));
    EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(handover.commandsWaiting());
    EXPECT_FALSE(handover.acknowledged(1));

    qvt::EngineCommand taken;
    for (uint64_t play = 1; play <= 3; ++play) {
        ASSERT_TRUE(handover.take(taken));
        EXPECT_EQ(taken.kind, qvt::EngineCommand::Kind::Start);
        EXPECT_EQ(taken.play, play);
        EXPECT_EQ(taken.sequence, play);
        EXPECT_NE(taken.song, nullptr);
    }
    handover.acknowledge(3);
    EXPECT_TRUE(handover.acknowledged(1));
    EXPECT_TRUE(handover.acknowledged(3));
    EXPECT_FALSE(handover.acknowledged(4));
    ASSERT_TRUE(handover.take(taken));
    EXPECT_EQ(taken.kind, qvt::EngineCommand::Kind::Stop);
    EXPECT_FALSE(handover.take(taken));
    EXPECT_FALSE(handover.commandsWaiting());
}

TEST(AudioHandover, FullQueueRefusesACommandAndLeavesItsSongWithTheCaller) {
    qvt::AudioHandover handover;
    int posted = 0;
    for (;; ++posted) {
        qvt::EngineCommand command = start(song(), uint64_t(posted) + 1);
        if (handover.post(command) == 0) {
            EXPECT_NE(command.song, nullptr);
            break;
        }
        ASSERT_LT(posted, 1000);
    }
    EXPECT_EQ(posted, 16);
    qvt::EngineCommand taken;
    ASSERT_TRUE(handover.take(taken));
    EXPECT_EQ(taken.sequence, 1u);
    // Room again; the refused number is not used twice.
    qvt::EngineCommand next = start(song(), 99);
    EXPECT_EQ(handover.post(next), 18u);
}

TEST(AudioHandover, DroppedCommandsCountAsAcknowledgedAndLetGoOfTheirSongs) {
    qvt::AudioHandover handover;
    auto first = song();
    const std::weak_ptr<const qvt::MidiSong> watch = first;
    qvt::EngineCommand a = start(std::move(first), 1);
    qvt::EngineCommand b;
    handover.post(a);
    const uint64_t last = handover.post(b);
    handover.dropCommands();
    EXPECT_TRUE(handover.acknowledged(last));
    EXPECT_FALSE(handover.commandsWaiting());
    EXPECT_TRUE(watch.expired());
}

TEST(AudioHandover, RetiredSongsLiveUntilTheirReaderFreesThem) {
    qvt::AudioHandover handover;
    std::vector<std::weak_ptr<const qvt::MidiSong>> watched;
    int retired = 0;
    for (;; ++retired) {
        auto s = song();
        watched.push_back(s);
        if (!handover.retire(s)) {
            EXPECT_NE(s, nullptr);  // refused: still the caller's
            watched.pop_back();
            break;
        }
        EXPECT_EQ(s, nullptr);
        ASSERT_LT(retired, 1000);
    }
    EXPECT_EQ(retired, 64);
    for (const auto& w : watched) EXPECT_FALSE(w.expired());
    handover.freeRetired();
    for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

// A state whose every field follows from its clock, so that a mixture of two is seen at once.
qvt::PlayState stateAt(int64_t n) {
    qvt::PlayState s;
    s.clock = n;
    s.songStart = n + 1;
    s.songLength = 2 * n;
    s.songStop = n + 3;
    s.playing = n % 2 == 0;
    s.active = n % 3 == 0;
    s.hasLastEnd = n % 5 == 0;
    s.lastEnd = qvt::PlayEnd{n + 4, n + 5};
    return s;
}

bool consistent(const qvt::PlayState& s) {
    const qvt::PlayState e = stateAt(s.clock);
    return s.songStart == e.songStart && s.songLength == e.songLength && s.songStop == e.songStop &&
           s.playing == e.playing && s.active == e.active && s.hasLastEnd == e.hasLastEnd &&
           s.lastEnd.startSample == e.lastEnd.startSample &&
           s.lastEnd.endSample == e.lastEnd.endSample;
}

TEST(AudioHandover, ReadersNeverSeeAHalfPublishedState) {
    qvt::AudioHandover handover;
    const qvt::PlayState fresh = handover.read();
    EXPECT_EQ(fresh.clock, 0);
    EXPECT_FALSE(fresh.playing);
    EXPECT_FALSE(fresh.hasLastEnd);

    handover.publish(stateAt(1));
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0}, backwards{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 1; ++r) {
        readers.emplace_back([&] {
            int64_t last = 0;
            while (!done.load()) {
                const qvt::PlayState s = handover.read();
                if (!consistent(s)) ++torn;
                if (s.clock < last) ++backwards;
                last = s.clock;
                ++reads;
            }
        });
    }
    // For a while, so that reads fall in the middle of writes however the machine is loaded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int64_t n = 2; std::chrono::steady_clock::now() < until || reads.load() < 300000; ++n)
        handover.publish(stateAt(n));
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_GE(reads.load(), 300000);
}

}  // namespace
