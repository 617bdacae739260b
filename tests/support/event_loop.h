#pragma once

#include <QCoreApplication>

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
