// The MIDI reader on any bytes: it parses or throws qvt::Error, and the check of a file's first
// bytes never disagrees with the reading of the whole file.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<qvt::Error> whole;
    try {
        const qvt::MidiSong song = qvt::parseMidiFile(data, size);
        for (const qvt::MidiEvent& e : song.events) (void)song.payload(e).size();
    } catch (const qvt::Error& e) {
        whole = e;
    }
    for (size_t n : {size_t(14), size / 2, size}) {
        try {
            qvt::checkMidiPrefix(data, n, size);
        } catch (const qvt::Error& e) {
            if (!whole || *whole != e) std::abort();
        }
    }
    return 0;
}
