#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "song_scheduler.h"

namespace qvt {

// Called on the audio thread with every block rendered once the SoundFont is in, and the clock
// position of the block's first frame. For tests and benchmarks; it must be quick.
using BlockMonitor =
    std::function<void(const float* left, const float* right, int frames, int64_t position)>;

struct EngineOptions {
    std::string soundFont;     // empty: FluidSynth's default SoundFont
    std::string driver;        // empty: pulseaudio, alsa, then the others; "file": a WAV file
    std::string audioFile;     // for "file": empty gives a scratch file in the temp folder, removed
                               // when the engine goes
    bool fileRealTime = true;  // "file" paced like a sound card; false: as fast as possible while
                               // something sounds, and nothing written in between
    BlockMonitor monitor;

    // QVT_SOUNDFONT, QVT_AUDIO_DRIVER, QVT_AUDIO_FILE, and QVT_AUDIO_FILE_PACE=fast.
    static EngineOptions fromEnvironment();
};

// The synthesizer of the process: one FluidSynth synth, its SoundFont and its sound output. They
// are prepared on a thread of their own, started by the constructor, and kept until the engine
// is destroyed; songs come and go through start() and stop(), the output is never re-created.
// Its members are meant for one controlling thread; the audio runs on the output's thread.
class SynthEngine {
public:
    explicit SynthEngine(EngineOptions options = EngineOptions::fromEnvironment());
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // Waits until the SoundFont is loaded and the output runs. Throws qvt::Error of Kind::Device
    // with the reason when either could not be done.
    void waitUntilReady();

    // Starts `song` at the output's next block, silencing and resetting whatever sounded before;
    // or, when the current song has reported its end already, exactly at that end. `onEnded` is
    // called on the audio thread 50 ms before the song's end is reached (so that a song started
    // in response follows without a gap); it must not call back into the engine. Returns false
    // when the engine is not ready.
    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded);
    // Silences everything at once, except the last 50 ms of a song that has reported its end,
    // which play out. When it returns the audio thread will report no end any more.
    void stop();
    bool playing() const;
    // How far the output has got into the current song, or the last one: seconds from its
    // start, at most its length and no further than where stop() cut it short; 0 before it
    // begins and before any song.
    double position() const;
    // Whether a song plays or the notes of its end still ring out.
    bool sounding() const;

    // Where the last song that played to its end started and ended on the output's clock.
    std::optional<PlayEnd> lastEnd() const;
    int sampleRate() const;
    // The output in use ("pulseaudio", "alsa", "file", ...); empty until the engine is ready.
    std::string outputName() const;
    std::string soundFontPath() const;
    // The WAV file of the "file" output.
    std::string audioFilePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvt
