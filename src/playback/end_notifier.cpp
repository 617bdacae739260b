#include "end_notifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qvt {

EndNotifier::EndNotifier(AudioHandover& handover)
    : handover_(handover), wakeFd_(eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}

EndNotifier::~EndNotifier() {
    quitting_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

uint64_t EndNotifier::arm(std::function<void()> onEnded) {
    const uint64_t play = ++lastPlay_;
    std::lock_guard<std::mutex> lock(mutex_);
    deliverablePlay_ = play;
    onEnded_ = std::move(onEnded);
    return play;
}

std::function<void()> EndNotifier::disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    deliverablePlay_ = 0;
    std::function<void()> dropped = std::move(onEnded_);
    onEnded_ = nullptr;
    return dropped;
}

void EndNotifier::wake() {
    const uint64_t one = 1;
    // Only fails when the counter is about to overflow, and then a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void EndNotifier::run() {
    for (;;) {
        uint64_t count = 0;
        const ssize_t got = ::read(wakeFd_, &count, sizeof count);
        if (got < 0 && errno == EINTR) continue;
        handover_.freeRetired();
        if (quitting_.load(std::memory_order_acquire) || got < 0) return;
        const uint64_t play = endedPlay_.exchange(0, std::memory_order_acq_rel);
        if (play == 0) continue;
        std::function<void()> callback;
        std::lock_guard<std::mutex> lock(mutex_);
        if (play != deliverablePlay_) continue;
        deliverablePlay_ = 0;
        callback = std::move(onEnded_);
        onEnded_ = nullptr;
        // Under the lock, so that disarm() returns only once no end can be reported any more.
        if (callback) callback();
    }
}

}  // namespace qvt
