#pragma once

#include <cstdint>
#include <string>

#include "midi_bytes.h"
#include "qvt/playback/synth_engine.h"

namespace qvt::test {

// 1 ms per tick: a piano chord from 1 ms to 301 ms, a pedal held over it, the end at 400 ms.
inline Bytes chordSong() {
    return smf(0, 600,
               {cat({tempo(0, 600000), programChange(0, 0, 0), controlChange(0, 0, 64, 127),
                     noteOn(1, 0, 60, 110), noteOn(0, 0, 64, 110), noteOn(0, 0, 67, 110),
                     noteOff(300, 0, 60), noteOff(0, 0, 64), noteOff(0, 0, 67), endOfTrack(99)})});
}
constexpr int64_t kChordSongUs = 400000;

// The engine on the file output into `audioFile` (a scratch file when empty), as fast as it goes.
inline qvt::EngineOptions fileOutput(const std::string& audioFile) {
    qvt::EngineOptions options;
    options.driver = "file";
    options.audioFile = audioFile;
    options.fileRealTime = false;
    return options;
}

}  // namespace qvt::test
