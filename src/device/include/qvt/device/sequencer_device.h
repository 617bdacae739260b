#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qvt/core/error.h"

namespace qvt {

// The range of the tempo scale, for every device and every front end.
constexpr double kMinRate = 0.5;
constexpr double kMaxRate = 2.0;

constexpr double clampRate(double rate) {
    return std::clamp(rate, kMinRate, kMaxRate);
}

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
    // How far the open song has played, in seconds from its start, as heard (the output's
    // latency taken off); 0 when nothing is open.
    virtual double position() const = 0;

    // Moving within the song that plays, and the settings that last while the program runs. A
    // device that cannot do these keeps the defaults below.

    // Moves the song that plays to `seconds` from its start, with every channel as if it had
    // played there. Past the end, the song ends as its end would. Returns false, doing nothing,
    // when no song plays.
    virtual bool seek(double seconds) {
        (void)seconds;
        return false;
    }
    // How many times the song has moved other than by playing on: seeks and loop jumps since
    // the device was made. A front end compares it to tell its listeners.
    virtual uint64_t seekCount() const { return 0; }
    // The tempo of every song, scaled: kMinRate to kMaxRate (values outside are brought inside).
    virtual void setRate(double rate) { (void)rate; }
    virtual double rate() const { return 1.0; }
    // The output's volume, 0 to 1 (values outside are brought inside). On a sound server it is
    // the stream's own volume, which the desktop's mixer may change too.
    virtual void setVolume(double volume) { (void)volume; }
    virtual double volume() const { return 1.0; }
    // Why the last play ended before the song's end, when the device failed under it (its
    // output went away): given once, after that play's end was reported; nullopt otherwise.
    virtual std::optional<Error> takeFailure() { return std::nullopt; }
};

}  // namespace qvt
