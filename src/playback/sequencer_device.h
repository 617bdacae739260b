#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace qvt {

// The device behind TMediaPlayer: opens one MIDI file at a time, plays it, stops it, and reports
// when a play has reached the end of the song. Every member is called from one thread (the GUI
// thread); only the end callback comes from elsewhere.
class SequencerDevice {
public:
    using EndedCallback = std::function<void()>;

    virtual ~SequencerDevice() = default;

    // Closes what is open, then reads and parses the file and waits until the device can sound.
    // Throws qvt::Error of Kind::Device saying why (the sequencer's EMCIDeviceError); the
    // device is closed afterwards.
    virtual void open(const std::string& path) = 0;

    // Starts the open song from its beginning and returns at once. `onEnded` is called once, on
    // any thread, when the song has played to its end, and never after stop() or close() has
    // returned. Returns false when the device refuses (nothing open).
    virtual bool play(EndedCallback onEnded) = 0;

    // Silences the song at once; the device stays open. Returns when done.
    virtual void stop() = 0;

    // Stops and forgets the song. Returns when done. Nothing happens when nothing is open.
    virtual void close() = 0;

    virtual bool isOpen() const = 0;
    // True from play() until the song's end or a stop.
    virtual bool isPlaying() const = 0;
    // How far the open song has played, in seconds from its start; 0 when nothing is open.
    virtual double position() const = 0;
};

}  // namespace qvt
