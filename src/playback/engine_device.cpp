#include "qvt/playback/engine_device.h"

#include "qvt/core/error.h"

namespace qvt {

std::shared_ptr<const MidiSong> readDeviceSong(const std::string& path) {
    try {
        return std::make_shared<const MidiSong>(readMidiFile(path));
    } catch (const Error& e) {
        throw Error(e.kind() == Error::Kind::Format ? Error::Code::DeviceSongUnreadable
                                                    : Error::Code::DeviceFileUnreadable)
            .cause(e);
    }
}

}  // namespace qvt
