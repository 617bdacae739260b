#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qvt/core/midi_file.h"
#include "qvt/device/sequencer_device.h"

namespace qvt {

// Reads the song a sequencer device is to open. Throws qvt::Error: DeviceSongUnreadable for data
// that is not a valid Standard MIDI File and DeviceFileUnreadable when the file cannot be read,
// both with the reader's error as the cause.
std::shared_ptr<const MidiSong> readDeviceSong(const std::string& path);

// A sequencer device on an engine of the program (the synthesizer's, the MIDI output's): MIDI
// files read by our own reader and played from their start. `Engine` has waitUntilReady(),
// start(song, onEnded), stop(), playing(), position(), seek(), seekCount() and the rate and
// volume of SequencerDevice. The engine must outlive the device.
template <class Engine>
class EngineDevice : public SequencerDevice {
public:
    explicit EngineDevice(Engine& engine) : engine_(engine) {}
    ~EngineDevice() override { EngineDevice::close(); }

    // Errors: readDeviceSong()'s, and the engine's when it cannot sound.
    void open(const std::string& path) override {
        close();
        std::shared_ptr<const MidiSong> song = prepared(readDeviceSong(path));
        engine_.waitUntilReady();
        song_ = std::move(song);
    }
    bool play(EndedCallback onEnded) override {
        return song_ && engine_.start(song_, std::move(onEnded));
    }
    void stop() override {
        if (song_) engine_.stop();
    }
    void close() override {
        if (!song_) return;
        engine_.stop();
        song_.reset();
    }
    bool isOpen() const override { return song_ != nullptr; }
    bool isPlaying() const override { return song_ && engine_.playing(); }
    double position() const override { return song_ ? engine_.position() : 0.0; }
    // As every member here: the engine may have been given a song by someone else, which this
    // device does not move.
    bool seek(double seconds) override { return song_ && engine_.seek(seconds); }
    uint64_t seekCount() const override { return engine_.seekCount(); }
    void setRate(double rate) override { engine_.setRate(rate); }
    double rate() const override { return engine_.rate(); }
    void setVolume(double volume) override { engine_.setVolume(volume); }
    double volume() const override { return engine_.volume(); }

    Engine& engine() { return engine_; }
    // The song that is open, or null.
    std::shared_ptr<const MidiSong> song() const { return song_; }

protected:
    // The song as the engine is to play it, made as it opens.
    virtual std::shared_ptr<const MidiSong> prepared(std::shared_ptr<const MidiSong> song) {
        return song;
    }

private:
    Engine& engine_;
    std::shared_ptr<const MidiSong> song_;
};

}  // namespace qvt
