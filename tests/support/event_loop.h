#pragma once

#include <QCoreApplication>
#include <functional>

#include "eventually.h"

// The application object that queued notifications need, made once for the test program.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "qvt-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Lets the queued notifications of the commands just sent arrive, and those they cause.
inline void processQueuedEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs the event loop until `done` (timers included); false if that never comes. The limit is a
// guard against hanging, not a timing check.
inline bool processEventsUntil(const std::function<bool()>& done) {
    return eventually([&done] {
        QCoreApplication::processEvents();
        return done();
    });
}
