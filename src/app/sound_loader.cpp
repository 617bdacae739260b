/*
 * Stands in for a sequencer device that lives in a shared library, so that the slow load can run
 * on a thread of its own. prepare() starts the load; open() and play() wait for it, or do it
 * themselves if it was never started, and throw if it failed. The other calls do not wait: without
 * a ready device they do nothing or return a neutral value, while a rate or volume set early is
 * kept until the device can take it.
 */
#include "sound_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "device_module.h"

SoundModuleDevice::SoundModuleDevice(std::string modulePath) : modulePath_(std::move(modulePath)) {}

SoundModuleDevice::~SoundModuleDevice() {
    // Destroying a thread object that is still joinable ends the program, and the loader also
    // writes to this object's members.
    if (loader_.joinable()) loader_.join();
    // The module stays loaded: its device lives until the program exits.
}

void SoundModuleDevice::prepare() {
    // A second thread assigned over a joinable one would end the program, so later calls do
    // nothing.
    if (started_) return;
    started_ = true;
    loader_ = std::thread([this] { load(); });
}

void SoundModuleDevice::load() {
    // RTLD_NOW resolves all symbols here, so an incomplete module fails at load and not in the
    // middle of playing.
    void* module = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed)
                       .name(reason ? reason : "cannot load " + modulePath_);
        return;
    }
    auto entry =
        reinterpret_cast<qvt::PreparedSoundDevice>(dlsym(module, qvt::kPreparedSoundDeviceSymbol));
    if (!entry) {
        const char* reason = dlerror();
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed)
                       .name(reason ? reason : modulePath_ + " has no sound device");
        return;
    }
    try {
        // Published last, with release order, so a thread that reads the pointer with acquire sees
        // a fully built device.
        device_.store(entry(), std::memory_order_release);
    } catch (const qvt::Error& e) {
        failure_ = e;
    } catch (const std::exception& e) {
        failure_ = qvt::Error(qvt::Error::Code::SynthPrepareFailed).name(e.what());
    }
}

qvt::SequencerDevice& SoundModuleDevice::loaded() {
    // Loads on the calling thread; the flag keeps a later prepare() from loading again.
    if (!started_) {
        started_ = true;
        load();
    } else if (loader_.joinable()) {
        loader_.join();
    }
    // Must come before the pointer is used, which stays null after a failure. The failure is kept,
    // so later calls throw it again without another try.
    if (failure_) throw *failure_;
    qvt::SequencerDevice& device = *device_.load(std::memory_order_acquire);
    applyWanted(device);
    return device;
}

void SoundModuleDevice::applyWanted(qvt::SequencerDevice& device) {
    // The exchange empties the wish as it is applied, so it is sent once and rate() goes back to
    // asking the device.
    if (wantedRate_) device.setRate(*std::exchange(wantedRate_, std::nullopt));
    if (wantedVolume_) device.setVolume(*std::exchange(wantedVolume_, std::nullopt));
}

void SoundModuleDevice::open(const std::string& path) {
    loaded().open(path);
}

bool SoundModuleDevice::play(EndedCallback onEnded) {
    return loaded().play(std::move(onEnded));
}

void SoundModuleDevice::stop() {
    if (qvt::SequencerDevice* device = ready()) device->stop();
}

void SoundModuleDevice::close() {
    if (qvt::SequencerDevice* device = ready()) device->close();
}

bool SoundModuleDevice::isOpen() const {
    const qvt::SequencerDevice* device = ready();
    return device && device->isOpen();
}

bool SoundModuleDevice::isPlaying() const {
    const qvt::SequencerDevice* device = ready();
    return device && device->isPlaying();
}

double SoundModuleDevice::position() const {
    const qvt::SequencerDevice* device = ready();
    return device ? device->position() : 0.0;
}

bool SoundModuleDevice::seek(double seconds) {
    qvt::SequencerDevice* device = ready();
    return device && device->seek(seconds);
}

uint64_t SoundModuleDevice::seekCount() const {
    const qvt::SequencerDevice* device = ready();
    return device ? device->seekCount() : 0;
}

void SoundModuleDevice::setRate(double rate) {
    // Stored first in either case: a ready device takes it at once, otherwise loaded() passes it
    // on.
    wantedRate_ = rate;
    if (qvt::SequencerDevice* device = ready()) applyWanted(*device);
}

double SoundModuleDevice::rate() const {
    const qvt::SequencerDevice* device = ready();
    // A wish not yet applied wins over the device, so a caller reads back what it has set. With
    // neither, the rate is 1.0.
    if (device && !wantedRate_) return device->rate();
    return wantedRate_ ? *wantedRate_ : 1.0;
}

void SoundModuleDevice::setVolume(double volume) {
    wantedVolume_ = volume;
    if (qvt::SequencerDevice* device = ready()) applyWanted(*device);
}

double SoundModuleDevice::volume() const {
    const qvt::SequencerDevice* device = ready();
    if (device && !wantedVolume_) return device->volume();
    return wantedVolume_ ? *wantedVolume_ : 1.0;
}

std::string soundModulePath() {
    std::string installed = QVT_SOUND_MODULE;
    char self[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length. For a
    // program at /opt/bin/player, dir becomes "/opt/bin/" and the relative module path is
    // appended.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, size_t(n));
        dir.erase(dir.rfind('/') + 1);
        installed = dir + QVT_SOUND_MODULE_FROM_BINDIR;
    }
    // The build tree's module is used only if the installed one cannot be read. If neither can,
    // the installed path is returned and loading it reports the error.
    if (access(installed.c_str(), R_OK) != 0 && access(QVT_BUILD_SOUND_MODULE, R_OK) == 0)
        return QVT_BUILD_SOUND_MODULE;
    return installed;
}
