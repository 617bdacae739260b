#include "synth_device.h"

#include "qvt/core/error.h"

namespace qvt {

SynthDevice::~SynthDevice() {
    close();
}

void SynthDevice::open(const std::string& path) {
    close();
    std::shared_ptr<const MidiSong> song;
    try {
        song = std::make_shared<const MidiSong>(readMidiFile(path));
    } catch (const Error& e) {
        throw Error(e.kind() == Error::Kind::Format ? Error::Code::DeviceSongUnreadable
                                                    : Error::Code::DeviceFileUnreadable)
            .cause(e);
    }
    engine_.waitUntilReady();
    song_ = std::move(song);
}

bool SynthDevice::play(EndedCallback onEnded) {
    if (!song_) return false;
    return engine_.start(song_, std::move(onEnded));
}

void SynthDevice::stop() {
    if (song_) engine_.stop();
}

void SynthDevice::close() {
    if (!song_) return;
    engine_.stop();
    song_.reset();
}

bool SynthDevice::isPlaying() const {
    return song_ && engine_.playing();
}

double SynthDevice::position() const {
    return song_ ? engine_.position() : 0.0;
}

bool SynthDevice::seek(double seconds) {
    // As every member here: the engine may have been given a song by someone else, which this
    // device does not move.
    return song_ && engine_.seek(seconds);
}

SynthDevice& defaultSequencerDevice() {
    static SynthEngine engine([] {
        EngineOptions options = EngineOptions::fromEnvironment();
        options.prepareAtOnce = false;
        return options;
    }());
    static SynthDevice device(engine);
    return device;
}

}  // namespace qvt
