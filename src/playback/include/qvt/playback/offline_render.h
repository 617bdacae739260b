#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvt/core/midi_file.h"
#include "qvt/playback/song_play.h"
#include "qvt/playback/synth_target.h"

namespace qvt {

// Receives rendered audio as separate left and right buffers of `frames` frames.
using FrameSink = std::function<void(const float* left, const float* right, int frames)>;

// Plays `song` through `target` from its start to its end, then lets its notes ring out for at
// most `tailSeconds` (less when the target falls silent sooner), passing every block to `sink`.
// No device is involved. Returns where the song started and ended, in frames from the first.
// `options`: where the play begins and how it loops.
PlayEnd renderSong(const MidiSong& song, SynthTarget& target, int sampleRate, const FrameSink& sink,
                   int quantum = 1, double tailSeconds = kTailSeconds,
                   const PlayOptions& options = {});

// The audio files renderSongToFile() writes: 44.1 kHz 16-bit stereo.
enum class AudioFileFormat { Wav, Flac };

// Whether the libsndfile in use can write `format` (16-bit stereo).
bool canWriteAudioFile(AudioFileFormat format);

// Called after every block rendered with the frames done so far and the frames expected (the
// song and its longest tail; the tail often ends sooner). Returns false to cancel the render.
using RenderProgress = std::function<bool(int64_t framesDone, int64_t framesTotal)>;

// Renders `song` into an audio file with a synthesizer of its own, set up as the player's, through
// the player's limiter (its delay taken out: the file starts at the song's first frame), written
// with libsndfile. The file is written beside `path` under a temporary name, given the mode
// `path` has (or a new file would get), synced and renamed over `path` once complete. Returns
// true when it is; false when `progress` cancelled, with nothing written. Throws qvt::Error:
// SoundFontNotFound or SoundFontLoadFailed when there is no usable SoundFont,
// AudioTypeUnsupported when libsndfile cannot write `format`, and a file error (CannotWrite,
// CannotCreateTemp, CannotSave, ...) when the file cannot be written. `soundFonts` stacked as
// findSoundFonts() takes them (empty: the system's default ones).
bool renderSongToFile(const MidiSong& song, const std::string& path, AudioFileFormat format,
                      const std::vector<std::string>& soundFonts = {},
                      const RenderProgress& progress = {}, const PlayOptions& options = {});

// How long a play of `song` with `options` lasts before its tail, in samples at `sampleRate`:
// by the scheduler's own rule of where a play ends (loops, fade and start as it takes them).
int64_t playLengthSamples(const MidiSong& song, const PlayOptions& options, int sampleRate);

// SoundFonts loaded once, for many renders. While they live, renderSongToFile() calls naming
// paths(), from any thread, load the SoundFont's instruments into synthesizers of their own but
// share its samples: FluidSynth keeps one copy of a file's samples per process for as long as any
// synthesizer holds them, and this one holds them between renders. Make it before the threads
// that render: it also sets up what FluidSynth sets up once per process. Throws as
// renderSongToFile() for SoundFonts that cannot be used (`soundFonts` empty: the system's
// default ones).
class LoadedSoundFont {
public:
    explicit LoadedSoundFont(const std::vector<std::string>& soundFonts);
    ~LoadedSoundFont();
    LoadedSoundFont(const LoadedSoundFont&) = delete;
    LoadedSoundFont& operator=(const LoadedSoundFont&) = delete;

    // The SoundFonts' files, to pass to renderSongToFile().
    const std::vector<std::string>& paths() const { return paths_; }
    // Frames per second of the renders.
    int sampleRate() const;

private:
    class Synth;
    std::vector<std::string> paths_;
    std::unique_ptr<Synth> synth_;
};

}  // namespace qvt
