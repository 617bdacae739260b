#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "audio_handover.h"

namespace qvt {

// The engine's notifier thread (see the thread map in synth_engine.h): an ordinary thread that
// sleeps on an eventfd. The audio thread stores the number of the play whose end it reported and
// writes the eventfd; the notifier calls that play's end callback, unless stop() or a newer
// start() has come first, and frees the songs the audio thread handed over for it.
class EndNotifier {
public:
    // Starts the thread; the songs it frees come from `handover`, which must outlive it.
    explicit EndNotifier(AudioHandover& handover);
    // Stops the thread, after it has freed what was handed over. The audio thread must have
    // stopped.
    ~EndNotifier();
    EndNotifier(const EndNotifier&) = delete;
    EndNotifier& operator=(const EndNotifier&) = delete;

    // Controlling thread: a new play, whose end calls `onEnded` on the notifier thread. Returns
    // its number, for ended(); the ends of earlier plays are reported no more.
    uint64_t arm(std::function<void()> onEnded);
    // Controlling thread: once it returns, no end is reported (a callback under way has
    // returned). Gives back the callback that will not be called.
    std::function<void()> disarm();

    // Audio thread: play `play` has reported its end. Takes no lock and allocates nothing.
    void ended(uint64_t play) {
        endedPlay_.store(play, std::memory_order_release);
        wake();
    }
    // Audio thread: songs wait in the handover to be freed. Takes no lock and allocates nothing.
    void wake();

private:
    void run();

    AudioHandover& handover_;
    int wakeFd_ = -1;
    std::atomic<uint64_t> endedPlay_{0};
    std::atomic<bool> quitting_{false};
    std::mutex mutex_;  // controlling thread and notifier thread, never the audio thread
    uint64_t deliverablePlay_ = 0;
    std::function<void()> onEnded_;
    uint64_t lastPlay_ = 0;  // controlling thread only
    std::thread thread_;
};

}  // namespace qvt
