// The engine's notifier thread on its own: the end of the armed play is told once, on the
// notifier's thread; an older play's end, or one after disarm(), is not; retired songs are freed
// on its thread, and the last of them when it goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "audio_handover.h"
#include "end_notifier.h"
#include "eventually.h"

namespace {

// Long enough for the notifier to have taken what it was told, on any machine that is not
// stalled; a test that waits this long only to see that nothing happened.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(EndNotifier, TellsTheArmedPlaysEndOnceOnItsOwnThread) {
    qvt::AudioHandover handover;
    qvt::EndNotifier notifier(handover);
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> caller{};
    const uint64_t play = notifier.arm([&] {
        caller = std::this_thread::get_id();
        ++calls;
    });
    EXPECT_NE(play, 0u);
    notifier.ended(play);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_NE(caller.load(), std::this_thread::get_id());
    // Told again, as a second block might: once is all.
    notifier.ended(play);
    settle();
    EXPECT_EQ(calls.load(), 1);
}

TEST(EndNotifier, AnOlderPlaysEndIsNotToldToTheNewOne) {
    qvt::AudioHandover handover;
    qvt::EndNotifier notifier(handover);
    std::atomic<int> first{0}, second{0};
    const uint64_t older = notifier.arm([&] { ++first; });
    const uint64_t newer = notifier.arm([&] { ++second; });
    EXPECT_GT(newer, older);
    notifier.ended(older);
    settle();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
    notifier.ended(newer);
    ASSERT_TRUE(eventually([&] { return second.load() == 1; }));
    EXPECT_EQ(first.load(), 0);
}

TEST(EndNotifier, NothingIsToldOnceDisarmHasReturned) {
    qvt::AudioHandover handover;
    qvt::EndNotifier notifier(handover);
    std::atomic<int> calls{0};
    const uint64_t play = notifier.arm([&] { ++calls; });
    const std::function<void()> dropped = notifier.disarm();
    ASSERT_TRUE(dropped);  // the callback that will not be called, given back
    notifier.ended(play);
    settle();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(notifier.disarm());

    // disarm() while the callback runs: it returns only once the callback has, so that nothing
    // the callback does comes after it.
    std::atomic<bool> started{false}, disarmed{false}, sawDisarmed{false}, finished{false};
    const uint64_t slow = notifier.arm([&] {
        started = true;
        // A slow callback, that gives disarm() every chance to return too early.
        for (int i = 0; i < 20 && !disarmed.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawDisarmed = disarmed.load();
        finished = true;
    });
    std::thread audio([&notifier, slow] { notifier.ended(slow); });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    notifier.disarm();
    EXPECT_TRUE(finished.load());
    disarmed = true;
    audio.join();
    ASSERT_TRUE(eventually([&] { return finished.load(); }));
    EXPECT_FALSE(sawDisarmed.load());
}

TEST(EndNotifier, FreesRetiredSongsOnItsThreadAndTheLastOnesWhenItGoes) {
    qvt::AudioHandover handover;
    std::atomic<std::thread::id> freedOn{};
    std::atomic<int> freed{0};
    const auto song = [&] {
        return std::shared_ptr<const qvt::MidiSong>(new qvt::MidiSong, [&](const qvt::MidiSong* s) {
            freedOn = std::this_thread::get_id();
            ++freed;
            delete s;
        });
    };
    {
        qvt::EndNotifier notifier(handover);
        auto first = song();
        ASSERT_TRUE(handover.retire(first));
        notifier.wake();
        ASSERT_TRUE(eventually([&] { return freed.load() == 1; }));
        EXPECT_NE(freedOn.load(), std::this_thread::get_id());

        auto last = song();
        ASSERT_TRUE(handover.retire(last));
        EXPECT_EQ(freed.load(), 1);
    }
    EXPECT_EQ(freed.load(), 2);
}

}  // namespace
