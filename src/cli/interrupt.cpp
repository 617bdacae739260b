#include "interrupt.h"

#include <signal.h>

#include <csignal>

namespace qvt::cli {

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void onSignal(int signal) {
    caught = signal;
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
    return caught;
}

void throwIfInterrupted() {
    if (caught != 0) throw Interrupted(caught);
}

}  // namespace qvt::cli
