#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvt/core/midi_file.h"
#include "qvt/playback/song_play.h"

// Threads of the engine, the class each one owns, and what crosses between them:
//  - the controlling thread (the GUI thread in the program): SynthEngine and its Impl
//    (synth_engine.cpp). It calls every public member. (The window's engine is made, and its
//    preparation started, by the thread that loads the engine module, engine_module.h; the GUI
//    thread takes over once it has joined that thread.) It posts commands to the audio thread and
//    waits for them to be acknowledged, arms and disarms the end callback of the running play,
//    keeps the song last started (for seeks) and the volume asked for, and re-opens a failed
//    output: it stops the old one, and then, with no output running, restarts the renderer itself.
//  - the preparation thread: Preparation (synth_engine.cpp), started by the constructor or by
//    prepare(). It makes the synth, its FluidSynthTarget and the AudioRenderer, opens the output,
//    loads the SoundFont, marks the renderer ready and then the engine, and ends. Until the
//    renderer is ready the audio thread renders silence and touches neither the synth nor the
//    scheduler.
//  - the audio thread: AudioRenderer (audio_renderer.h), called for every block by PulseAudio's
//    stream thread, FluidSynth's driver thread, or our own thread for the file output. It owns the
//    synth's rendering, the SongScheduler, the Limiter the sound passes through on its way out,
//    and the state of the current play. At each block it takes the queued commands, renders,
//    limits, and publishes the clock, the play's state and the last end. It takes no lock,
//    allocates and frees nothing, does no file I/O and no logging and makes no Qt call. (The file
//    output's thread does write the WAV file and wait for its next block, since no sound card
//    paces it.) The clock counts frames rendered: what is heard lags it by the limiter's
//    look-ahead (Limiter::kLookaheadSeconds).
//  - the volume thread (PulseAudio only, pulse_output.h): a second connection to the server that
//    follows the stream's volume as the desktop's mixer changes it, into an atomic; the stream's
//    thread is left to the sound.
//  - the notifier thread: EndNotifier (end_notifier.h), an ordinary thread that sleeps on an
//    eventfd; it calls the ended play's callback (unless stop() or a newer start() has come
//    first) and frees retired songs.
// What crosses, and how:
//  - AudioHandover (audio_handover.h), without locks: commands (controlling -> audio) and their
//    acknowledgement, the published state (audio -> any thread), retired songs (audio ->
//    notifier).
//  - EndNotifier::ended(): the number of the play whose end was reported (audio -> notifier).
//  - atomics the audio thread takes at its next block: the rate (the Impl's), the end lead
//    (EndLead: set as an output opens, raised by the output's thread when its requests grow), the
//    gain for an output without a volume of its own, and the renderer's readiness; and back to the
//    controlling thread, whether a seek command was accepted.
//  - under a mutex, never taken by the audio thread: the preparation's state, its failure and
//    the SoundFont it loaded; the output's name, file and failure to open.
// The outputs and the order they are tried in are in audio_output.h.

namespace qvt {

// Called on the audio thread with every block rendered once the SoundFont is in, as it goes out
// (through the limiter), and the clock position of the block's first frame: the limiter delays
// the sound by its look-ahead, so this is the clock less that delay. For tests and benchmarks;
// it must be quick.
using BlockMonitor =
    std::function<void(const float* left, const float* right, int frames, int64_t position)>;

struct EngineOptions {
    std::vector<std::string> soundFonts;  // stacked, the bottom first; empty: the default ones
    std::string driver;        // empty: pulseaudio, alsa, then the others; "file": a WAV file
    std::string audioFile;     // for "file": empty gives a scratch file in the temp folder, removed
                               // when the engine goes
    bool fileRealTime = true;  // "file" paced like a sound card; false: as fast as possible while
                               // something sounds, and nothing written in between
    // The output's buffer in frames: PulseAudio keeps this much queued and adjusts its own
    // latency to it; the file output renders blocks of this size. 0: the default.
    int period = 0;
    // QVT_AUDIO_PERIOD's text when it is not a number of frames the output takes (64 to 65536),
    // and `period` is the default instead; empty otherwise.
    std::string unusablePeriod;
    // False: preparation waits for prepare(), so that it does not compete with the window.
    bool prepareAtOnce = true;
    BlockMonitor monitor;

    // QVT_SOUNDFONT, QVT_AUDIO_DRIVER, QVT_AUDIO_FILE, QVT_AUDIO_FILE_PACE=fast and
    // QVT_AUDIO_PERIOD (frames).
    static EngineOptions fromEnvironment();
};

// The period used when none is given: large enough for a busy desktop, small enough for Play and
// Stop to be heard within about 50 ms.
constexpr int kDefaultPeriod = 1024;

// How far ahead of a song's end the end is reported, for an output whose largest block is
// `period` frames: enough for a few blocks and a margin for the window to start the next song.
int64_t endLeadFrames(int period, int sampleRate);

// The synthesizer of the process: one FluidSynth synth, its SoundFont and its sound output. They
// are prepared on a thread of their own, started by the constructor, and kept until the engine
// is destroyed; songs come and go through start() and stop(). The output is re-created only after
// it has failed (the sound server went away), at the next start(). Its members are meant for one
// controlling thread; see the thread map above.
class SynthEngine {
public:
    explicit SynthEngine(EngineOptions options = EngineOptions::fromEnvironment());
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // Starts preparing, when the options asked to wait for it; does nothing otherwise.
    void prepare();
    // Waits until the SoundFont is loaded and the output runs (starting the preparation when it
    // has not begun, and re-opening an output that has failed). Throws qvt::Error of Kind::Device
    // with the reason when either could not be done.
    void waitUntilReady();

    // Starts `song` at the output's next block, silencing and resetting whatever sounded before;
    // or, when the current song has reported its end already, exactly at that end. `onEnded` is
    // called on the notifier thread endLead() before the song's end is reached (so that a song
    // started in response follows without a gap); it must not call back into the engine. Returns
    // false when the engine is not ready. Throws qvt::Error of Kind::Device when the output has
    // failed and cannot be opened again, or stops answering.
    // `options`: where the play begins, and its loops (what a start past the song's beginning
    // sends the synth is prepared here, before the command goes).
    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& options = {});
    // Silences everything at once, except the last stretch (endLead()) of a song that has
    // reported its end, which plays out. When it returns no end will be reported any more.
    void stop();
    // How long before its end a song reports it, in seconds. It grows, from the next song on,
    // when a PulseAudio stream grows its buffer after running dry.
    double endLead() const;
    bool playing() const;
    // Where the current song, or the last one, is as heard: seconds of its own time (rate,
    // seeks and loops followed), the limiter's look-ahead and the output's latency taken off;
    // at most its length and no further than where stop() cut it short; 0 before it begins and
    // before any song. Right after a seek, the place sought.
    double position() const;
    // Moves the song that plays to `seconds` of its time, as SongScheduler::seek() does: what
    // the synth must be sent there is prepared here, and the command goes to the audio thread
    // like start() and stop(). Returns false when no song plays (or its end has been reported,
    // or the output has stopped).
    bool seek(double seconds);
    // Seeks and loop jumps since the engine was made.
    uint64_t seekCount() const;
    // The tempo of every song from now on, scaled (kMinRate to kMaxRate; clamped).
    void setRate(double rate);
    double rate() const;
    // 0 to 1: on PulseAudio the stream's own volume, which the desktop's mixer shows and may
    // change (volume() follows it); elsewhere a gain on the sound, cubic like the server's.
    void setVolume(double volume);
    double volume() const;
    // Whether a song plays or the notes of its end still ring out.
    bool sounding() const;

    // Where the last song that played to its end started and ended on the output's clock.
    std::optional<PlayEnd> lastEnd() const;
    int sampleRate() const;
    // The output in use ("pulseaudio", "alsa", "file", ...); empty until the engine is ready.
    std::string outputName() const;
    // The SoundFonts loaded, the bottom first; empty until the engine is ready.
    std::vector<std::string> soundFonts() const;
    // The WAV file of the "file" output.
    std::string audioFilePath() const;
    // Times the output ran out of data (PulseAudio only).
    int64_t underruns() const;
    // What the output's thread got from the system: "realtime", "high priority" or "normal"
    // (PulseAudio only; "normal" for the other outputs).
    std::string outputScheduling() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvt
