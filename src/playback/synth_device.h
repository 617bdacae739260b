#pragma once

#include <memory>
#include <string>

#include "qvt/core/midi_file.h"
#include "qvt/device/sequencer_device.h"
#include "qvt/playback/synth_engine.h"

namespace qvt {

// The sequencer device of the program: MIDI files read by our own reader and played on the
// process's SynthEngine.
class SynthDevice : public SequencerDevice {
public:
    explicit SynthDevice(SynthEngine& engine) : engine_(engine) {}
    ~SynthDevice() override;

    // Errors: DeviceSongUnreadable for data that is not a valid Standard MIDI File and
    // DeviceFileUnreadable when the file cannot be read (both with the reader's error as the
    // cause), and the engine's error when there is no SoundFont or no sound output.
    void open(const std::string& path) override;
    bool play(EndedCallback onEnded) override;
    void stop() override;
    void close() override;
    bool isOpen() const override { return song_ != nullptr; }
    bool isPlaying() const override;
    double position() const override;
    bool seek(double seconds) override;
    uint64_t seekCount() const override { return engine_.seekCount(); }
    void setRate(double rate) override { engine_.setRate(rate); }
    double rate() const override { return engine_.rate(); }
    void setVolume(double volume) override { engine_.setVolume(volume); }
    double volume() const override { return engine_.volume(); }

    SynthEngine& engine() { return engine_; }
    // The song that is open, or null.
    std::shared_ptr<const MidiSong> song() const { return song_; }

private:
    SynthEngine& engine_;
    std::shared_ptr<const MidiSong> song_;
};

// The device of the running program, made on first use together with its engine. The engine
// prepares the SoundFont and the sound output on a thread of its own once engine().prepare() is
// called (the program does so once its window is on the screen, so that loading does not compete
// with the window) or, at the latest, when the first song is opened. Lives until the program
// exits.
SynthDevice& defaultSequencerDevice();

}  // namespace qvt
