#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace qvt::cli {

namespace {

// Set by the handler, read by every thread that renders: an atomic that needs no lock is both
// safe in a signal handler and free of races between threads, as a volatile is not.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int signal) {
    caught.store(signal, std::memory_order_relaxed);
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns early and the loop around it sees the flag.
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int pendingSignal() {
    return caught.load(std::memory_order_relaxed);
}

void throwIfInterrupted() {
    if (const int signal = pendingSignal(); signal != 0) throw Interrupted(signal);
}

}  // namespace qvt::cli
