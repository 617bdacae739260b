#pragma once

#include <stdexcept>

namespace qvt::cli {

// Catches SIGINT, SIGTERM and SIGHUP so that long operations can stop between two steps and
// unwind: temporary files are removed and the synthesizer is silenced on the way out.
void installInterruptHandler();

// The signal that arrived, or 0.
int pendingSignal();

// Thrown by throwIfInterrupted(); main() turns it into exit status 128 + signal.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal) : std::runtime_error("interrupted"), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

void throwIfInterrupted();

}  // namespace qvt::cli
