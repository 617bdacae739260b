#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits for `done`, looking every millisecond. The limit is a guard against hanging, not a timing
// check: a test that needs `done` asserts on the result.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
