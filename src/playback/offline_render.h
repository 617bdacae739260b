#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "midi_file.h"
#include "song_scheduler.h"

namespace qvt {

// Receives rendered audio as separate left and right buffers of `frames` frames.
using FrameSink = std::function<void(const float* left, const float* right, int frames)>;

// Plays `song` through `target` from its start to its end, then lets its notes ring out for at
// most `tailSeconds` (less when the target falls silent sooner), passing every block to `sink`.
// No device is involved. Returns where the song started and ended, in frames from the first.
PlayEnd renderSong(const MidiSong& song, SynthTarget& target, int sampleRate, const FrameSink& sink,
                   int quantum = 1, double tailSeconds = 2.0);

enum class AudioFileFormat { Wav, Flac };

// Renders `song` into an audio file with a synthesizer of its own (44.1 kHz stereo; WAV is 16-bit
// PCM). The file replaces `path` only once it is complete. Throws EMCIDeviceError when there is
// no usable SoundFont and qvt::Error when the file cannot be written.
void renderSongToFile(const MidiSong& song, const std::string& path, AudioFileFormat format,
                      const std::string& soundFont = {});

}  // namespace qvt
