#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qvt/core/error.h"
#include "qvt/device/sequencer_device.h"

// The window's sequencer device: the engine module (engine_module.h), loaded on a thread of its
// own by prepare() once the window is on the screen, or at the latest by the first command that
// needs the device, which then waits for it. Until then the device answers that nothing is open.
// A module that cannot be loaded makes every open() fail with SynthPrepareFailed naming the
// reason; the rate and the volume are kept until the module is there. Every member is called from
// one thread (the GUI thread), as for any sequencer device.
class EngineModuleDevice : public qvt::SequencerDevice {
public:
    explicit EngineModuleDevice(std::string modulePath);
    ~EngineModuleDevice() override;
    EngineModuleDevice(const EngineModuleDevice&) = delete;
    EngineModuleDevice& operator=(const EngineModuleDevice&) = delete;

    // Starts loading the module and preparing its engine, in the background. Once is enough.
    void prepare();

    void open(const std::string& path) override;
    bool play(EndedCallback onEnded) override;
    void stop() override;
    void close() override;
    bool isOpen() const override;
    bool isPlaying() const override;
    double position() const override;
    bool seek(double seconds) override;
    uint64_t seekCount() const override;
    void setRate(double rate) override;
    double rate() const override;
    void setVolume(double volume) override;
    double volume() const override;
    std::optional<qvt::Error> takeFailure() override;

private:
    // The loaded device, waiting for the loading thread or loading here when none was started;
    // throws the reason when the module could not be loaded.
    qvt::SequencerDevice& loaded();
    // The device if it is loaded by now, else null; never waits.
    qvt::SequencerDevice* ready() const { return device_.load(std::memory_order_acquire); }
    void load();
    // Passes on the rate and volume set while the module was not there yet.
    void applyWanted(qvt::SequencerDevice& device);

    std::string modulePath_;
    std::thread loader_;
    bool started_ = false;
    std::atomic<qvt::SequencerDevice*> device_{nullptr};
    std::optional<qvt::Error> failure_;  // written by the loading thread before it ends
    // Set before the module was loaded (or could not be): kept for it, never thrown.
    std::optional<double> wantedRate_, wantedVolume_;
};

// Where the engine module is: installed, beside the program's folder as the installation lays it
// out; in a build tree, where the build put it. With QVT_MIDI_OUT set, the MIDI output's module
// (qvtmidiengine.so), which loads nothing of FluidSynth.
std::string engineModulePath();
