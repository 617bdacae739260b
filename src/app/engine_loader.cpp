#include "engine_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "qvt/device/engine_module.h"

EngineModuleDevice::EngineModuleDevice(std::string modulePath)
    : modulePath_(std::move(modulePath)) {}

EngineModuleDevice::~EngineModuleDevice() {
    if (loader_.joinable()) loader_.join();
    // The module stays loaded: its device lives until the program exits.
}

void EngineModuleDevice::prepare() {
    if (started_) return;
    started_ = true;
    loader_ = std::thread([this] { load(); });
}

void EngineModuleDevice::load() {
    void* module = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed)
                       .name(reason ? reason : "cannot load " + modulePath_);
        return;
    }
    auto entry = reinterpret_cast<qvt::PreparedEngineDevice>(
        dlsym(module, qvt::kPreparedEngineDeviceSymbol));
    if (!entry) {
        const char* reason = dlerror();
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed)
                       .name(reason ? reason : modulePath_ + " has no engine device");
        return;
    }
    try {
        device_.store(entry(), std::memory_order_release);
    } catch (const qvt::Error& e) {
        failure_ = e;
    } catch (const std::exception& e) {
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed).name(e.what());
    }
}

qvt::SequencerDevice& EngineModuleDevice::loaded() {
    if (!started_) {
        started_ = true;
        load();
    } else if (loader_.joinable()) {
        loader_.join();
    }
    if (failure_) throw *failure_;
    qvt::SequencerDevice& device = *device_.load(std::memory_order_acquire);
    applyWanted(device);
    return device;
}

void EngineModuleDevice::applyWanted(qvt::SequencerDevice& device) {
    if (wantedRate_) device.setRate(*std::exchange(wantedRate_, std::nullopt));
    if (wantedVolume_) device.setVolume(*std::exchange(wantedVolume_, std::nullopt));
}

void EngineModuleDevice::open(const std::string& path) {
    loaded().open(path);
}

bool EngineModuleDevice::play(EndedCallback onEnded) {
    return loaded().play(std::move(onEnded));
}

void EngineModuleDevice::stop() {
    if (qvt::SequencerDevice* device = ready()) device->stop();
}

void EngineModuleDevice::close() {
    if (qvt::SequencerDevice* device = ready()) device->close();
}

bool EngineModuleDevice::isOpen() const {
    const qvt::SequencerDevice* device = ready();
    return device && device->isOpen();
}

bool EngineModuleDevice::isPlaying() const {
    const qvt::SequencerDevice* device = ready();
    return device && device->isPlaying();
}

double EngineModuleDevice::position() const {
    const qvt::SequencerDevice* device = ready();
    return device ? device->position() : 0.0;
}

bool EngineModuleDevice::seek(double seconds) {
    // Not loaded yet, so nothing plays; a seek is no reason to wait for the module.
    qvt::SequencerDevice* device = ready();
    return device && device->seek(seconds);
}

uint64_t EngineModuleDevice::seekCount() const {
    const qvt::SequencerDevice* device = ready();
    return device ? device->seekCount() : 0;
}

void EngineModuleDevice::setRate(double rate) {
    wantedRate_ = rate;
    if (qvt::SequencerDevice* device = ready()) applyWanted(*device);
}

double EngineModuleDevice::rate() const {
    const qvt::SequencerDevice* device = ready();
    if (device && !wantedRate_) return device->rate();
    return wantedRate_ ? *wantedRate_ : 1.0;
}

void EngineModuleDevice::setVolume(double volume) {
    wantedVolume_ = volume;
    if (qvt::SequencerDevice* device = ready()) applyWanted(*device);
}

double EngineModuleDevice::volume() const {
    const qvt::SequencerDevice* device = ready();
    if (device && !wantedVolume_) return device->volume();
    return wantedVolume_ ? *wantedVolume_ : 1.0;
}

std::optional<qvt::Error> EngineModuleDevice::takeFailure() {
    qvt::SequencerDevice* device = ready();
    return device ? device->takeFailure() : std::nullopt;
}

std::string engineModulePath() {
    // The MIDI output's module sits beside the synthesizer's, under its own name.
    const char* midiOut = std::getenv("QVT_MIDI_OUT");
    const bool midi = midiOut && *midiOut;
    const auto named = [midi](std::string path) {
        if (midi) path.replace(path.rfind('/') + 1, std::string::npos, "qvtmidiengine.so");
        return path;
    };
    std::string installed = named(QVT_ENGINE_MODULE);
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, size_t(n));
        dir.erase(dir.rfind('/') + 1);
        installed = named(dir + QVT_ENGINE_MODULE_FROM_BINDIR);
    }
    const char* built = midi ? QVT_BUILD_MIDI_ENGINE_MODULE : QVT_BUILD_ENGINE_MODULE;
    if (access(installed.c_str(), R_OK) != 0 && access(built, R_OK) == 0) return built;
    return installed;
}
