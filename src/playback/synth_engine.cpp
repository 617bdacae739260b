#include "qvt/playback/synth_engine.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "audio_handover.h"
#include "audio_output.h"
#include "audio_renderer.h"
#include "chase.h"
#include "end_notifier.h"
#include "fluid_target.h"
#include "limiter.h"
#include "qvt/core/error.h"
#include "qvt/device/sequencer_device.h"
#include "qvt/playback/synth_settings.h"

namespace qvt {

namespace {

// What the window needs, at most, to extract, open and start the next song once told of an end.
const double kEndMarginSeconds = 0.05;
// How long a command may wait for the audio thread before the output counts as failed; the
// first one after the output is opened waits longer, since a stream opened again in the same
// process took up to about 2 s before the server asked it for sound.
const auto kAnswerTimeout = std::chrono::milliseconds(1500);
const auto kFirstAnswerTimeout = std::chrono::milliseconds(5000);
const char* const kStreamName = "MIDI song playback";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string tempFolder() {
    const std::string dir = environment("TMPDIR");
    return dir.empty() ? "/tmp" : dir;
}

}  // namespace

EngineOptions EngineOptions::fromEnvironment() {
    EngineOptions options;
    options.soundFonts = soundFontSetting();
    options.driver = environment("QVT_AUDIO_DRIVER");
    options.audioFile = environment("QVT_AUDIO_FILE");
    options.fileRealTime = environment("QVT_AUDIO_FILE_PACE") != "fast";
    const std::string period = environment("QVT_AUDIO_PERIOD");
    if (!period.empty()) options.period = std::atoi(period.c_str());
    return options;
}

int64_t endLeadFrames(int period, int sampleRate) {
    // The block in which the end is reported may run on to the end of the next one before the
    // window's command is taken; a third covers a burst of requests from the server.
    return 3 * int64_t(std::max(1, period)) + int64_t(kEndMarginSeconds * sampleRate);
}

namespace {

// The engine's preparation: once, on a thread of its own, the synth is made, the output opened
// and the SoundFont loaded. The other threads wait for it here, and read what it found.
class Preparation {
public:
    Preparation() = default;
    ~Preparation() { shutDown(); }
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Runs `work` on the preparation thread, unless preparation has begun already or never will
    // now. `work` ends with succeed() or fail().
    void begin(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != Status::Waiting) return;
            status_ = Status::Preparing;
        }
        thread_ = std::thread(std::move(work));
    }
    // Preparation thread: the engine can sound, with `soundFonts` loaded.
    void succeed(SoundFontStack soundFonts) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            soundFonts_ = std::move(soundFonts);
            status_ = Status::Ready;
        }
        changed_.notify_all();
    }
    // Preparation thread: the engine will never sound, for `error`.
    void fail(Error error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::move(error);
            status_ = Status::Failed;
        }
        changed_.notify_all();
    }

    // Any thread.
    bool ready() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_ == Status::Ready;
    }
    // Waits until preparation has succeeded or failed; throws the failure.
    void wait() const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [this] { return status_ == Status::Ready || status_ == Status::Failed; });
        if (status_ == Status::Failed) throw *failure_;
    }
    SoundFontStack soundFonts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return soundFonts_;
    }

    // Before the engine goes: no preparation begins any more, and one under way has ended when
    // this returns.
    void shutDown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ == Status::Waiting) status_ = Status::Failed;
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    enum class Status { Waiting, Preparing, Ready, Failed };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Status status_ = Status::Waiting;
    std::optional<Error> failure_;
    SoundFontStack soundFonts_;
    std::thread thread_;
};

// What the output that runs, or failed to open, left for any thread to read. Written by the
// preparation thread, then by the controlling thread when it opens the output again.
class OutputNotes {
public:
    void opened(const AudioOutput& output) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!output.filePath().empty()) audioFile_ = output.filePath();
        name_ = output.name();
    }
    void setFailure(std::optional<Error> failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(failure);
    }
    bool failed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_.has_value();
    }
    std::string name() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return name_;
    }
    // The file output's, which stays when another output is opened.
    std::string audioFile() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return audioFile_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Error> failure_;
    std::string name_;
    std::string audioFile_;
};

}  // namespace

// The controlling thread's part of the engine, and what the preparation thread makes for it.
struct SynthEngine::Impl {
    explicit Impl(EngineOptions opts) : options(std::move(opts)) {
        sampleRate = settings.sampleRate();
        periodSize = options.period > 0 ? std::clamp(options.period, 64, 65536) : kDefaultPeriod;
        notifier = std::make_unique<EndNotifier>(handover);
        if (options.prepareAtOnce) beginPreparing();
    }

    ~Impl() {
        preparation.shutDown();
        closeOutput();
        renderer.reset();
        notifier.reset();
        target.reset();
        synth.reset();
    }

    // --- preparation thread ---

    void beginPreparing() {
        preparation.begin([this] { prepareNow(); });
    }

    void prepareNow() {
        try {
            const SoundFontStack soundFonts = findSoundFonts(options.soundFonts);
            synth = settings.makeSynth();
            target = std::make_unique<FluidSynthTarget>(synth.get());
            renderer = std::make_unique<AudioRenderer>(handover, *notifier, *target, sampleRate,
                                                       target->quantum(), requestedRate, lead,
                                                       options.monitor);
            // The output first: a new stream needs a while before it flows steadily, and that
            // while is spent loading the SoundFont. Until it is in, the output plays silence.
            std::optional<Error> outputError;
            try {
                openOutput();
            } catch (const Error& e) {
                outputError = e;
            }
            loadSoundFonts(synth.get(), soundFonts);
            target->soundFontsLoaded();
            renderer->setReady();
            outputNotes.setFailure(outputError);
            preparation.succeed(soundFonts);
        } catch (const Error& e) {
            preparation.fail(e.kind() == Error::Kind::Device
                                 ? e
                                 : Error(Error::Code::SynthPrepareFailed).cause(e));
        } catch (const std::exception& e) {
            preparation.fail(Error(Error::Code::SynthPrepareFailed).name(e.what()));
        }
    }

    // --- the output (preparation thread, then the controlling thread) ---

    // Opens the first output that works. Throws qvt::Error (NoAudioOutput) naming every one
    // tried, with the reason one of them gave.
    void openOutput() {
        OutputRequest request;
        request.sampleRate = sampleRate;
        request.period = periodSize;
        request.streamName = kStreamName;
        request.fluidSettings = settings.get();
        request.audioFile = options.audioFile;
        request.tempFolder = tempFolder();
        request.fileRealTime = options.fileRealTime;
        // Raised once the output is open, and meanwhile by a PulseAudio stream whose buffer
        // grows.
        lead.reset(periodSize);
        output = openFirstAudioOutput(options.driver, request, *renderer);
        lead.raise(output->largestRequest());
        answeredSinceOpen = false;
        outputNotes.opened(*output);
    }

    bool outputFailed() const {
        return outputBroken.load(std::memory_order_acquire) || (output && output->failed());
    }

    // Stops the output's thread; afterwards nothing renders until an output is opened again.
    void closeOutput() { output.reset(); }

    // On the controlling thread, with no output running: the old one is closed, whatever it
    // left queued is dropped, the synth is silenced, and a new output is opened.
    void reopenOutput() {
        closeOutput();
        handover.dropCommands();
        renderer->restart();
        outputBroken.store(false, std::memory_order_release);
        openOutput();
        volumeToApply = volumeSet;
    }

    // --- the controlling thread ---

    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& playOptions) {
        if (!preparation.ready() || !song) return false;
        ensureReady();
        std::shared_ptr<const MidiSong> chase;
        if (playOptions.startUs > 0) chase = makeChase(*song, playOptions.startUs);
        currentSong = song;
        const uint64_t play = notifier->arm(std::move(onEnded));
        EngineCommand command;
        command.kind = EngineCommand::Kind::Start;
        command.song = std::move(song);
        command.play = play;
        command.options = playOptions;
        command.chase = std::move(chase);
        try {
            send(std::move(command));
        } catch (...) {
            notifier->disarm();
            throw;
        }
        return true;
    }

    void stop() {
        const std::function<void()> dropped = notifier->disarm();
        currentSong.reset();
        if (!preparation.ready()) return;
        if (outputFailed()) return;  // nothing sounds; the next start() opens a new output
        try {
            send(EngineCommand{});
        } catch (const Error&) {
            // The output has stopped: nothing sounds any more.
        }
    }

    bool seek(double seconds) {
        const std::shared_ptr<const MidiSong> song = currentSong;
        // Stopped, there is nothing to move (Play starts a song from its beginning), and after
        // its end has been reported the song is as good as over: no chase is made for nothing.
        if (!song || !playing()) return false;
        // Past the end is the end: a larger offset (or no number at all) must not reach the
        // sample arithmetic.
        const double last = double(song->playedLengthUs()) / 1e6 + 1.0;
        const int64_t us = std::llround((seconds > 0 ? std::min(seconds, last) : 0.0) * 1e6);
        EngineCommand command;
        command.kind = EngineCommand::Kind::Seek;
        // Made here even past the end, so that the audio thread never has to.
        command.chase = makeChase(*song, us);
        command.seekSong = song.get();
        command.seekUs = us;
        try {
            return renderer->seekAccepted(send(std::move(command)));
        } catch (const Error&) {
            return false;  // the output has stopped: nothing plays
        }
    }

    bool playing() const {
        // An output that has stopped plays nothing, whatever it last said.
        return !outputFailed() && handover.read().playing;
    }

    bool sounding() const { return !outputFailed() && handover.read().active; }

    double position() const {
        const PlayState s = handover.read();
        // What is heard now left the scheduler the limiter's look-ahead and the output's lag ago.
        const int64_t lag =
            Limiter::lookaheadFrames(sampleRate) + (output ? output->lagFrames() : 0);
        const int64_t heard = std::min(s.clock, s.songStop) - lag;
        double us = double(s.anchorSongUs);
        if (heard > s.anchorClock) us += double(heard - s.anchorClock) * s.rate * 1e6 / sampleRate;
        return std::clamp(us, 0.0, double(s.songLengthUs)) / 1e6;
    }

    uint64_t seekCount() const { return handover.read().seekCount; }

    std::optional<PlayEnd> lastEnd() const {
        const PlayState s = handover.read();
        if (!s.hasLastEnd) return std::nullopt;
        return s.lastEnd;
    }

    // Hands `command` to the audio thread and waits until it has been taken. Throws qvt::Error
    // (AudioOutputNotResponding, AudioOutputStopped) when the output does not take it.
    uint64_t send(EngineCommand command) {
        const uint64_t sequence = handover.post(command);
        if (sequence == 0) {
            outputBroken.store(true, std::memory_order_release);
            throw Error(Error::Code::AudioOutputNotResponding);
        }
        if (output) output->wake();
        const auto deadline = std::chrono::steady_clock::now() +
                              (answeredSinceOpen ? kAnswerTimeout : kFirstAnswerTimeout);
        while (!handover.acknowledged(sequence)) {
            if (outputFailed() || std::chrono::steady_clock::now() > deadline) {
                outputBroken.store(true, std::memory_order_release);
                throw Error(Error::Code::AudioOutputStopped);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        answeredSinceOpen = true;
        return sequence;
    }

    // Throws when the engine cannot sound: no SoundFont, or no output even after a new try.
    void ensureReady() {
        beginPreparing();
        preparation.wait();
        if (!outputNotes.failed() && !outputFailed()) {
            applyVolume();
            return;
        }
        try {
            reopenOutput();
        } catch (const Error& e) {
            outputNotes.setFailure(e);
            throw;
        }
        outputNotes.setFailure(std::nullopt);
        applyVolume();
    }

    void setVolume(double wanted) {
        volume = std::clamp(wanted, 0.0, 1.0);
        volumeSet = volumeToApply = true;
        // Before the output is ready (or while it is to be opened again), the volume waits for it.
        if (outputReady() && !outputFailed()) applyVolume();
    }

    double currentVolume() const {
        if (!volumeToApply && outputReady() && output && output->hasVolume())
            return output->volume();
        return volume;
    }

    // With the output ready: the volume asked for goes to the output that runs now, the first
    // one or one opened again after the sound server came back (which knows nothing of it).
    void applyVolume() {
        if (!volumeToApply) return;
        volumeToApply = false;
        if (output && output->hasVolume()) {
            renderer->setGain(1.0f);
            output->setVolume(volume);
            return;
        }
        // As a sound server's volume: cubic, so that the middle of the range sounds half as
        // loud.
        renderer->setGain(float(volume * volume * volume));
    }

    // Whether the output is there to be asked.
    bool outputReady() const { return preparation.ready() && !outputNotes.failed(); }

    double endLead() const { return double(lead.frames()) / sampleRate; }

    std::string outputName() const {
        return preparation.ready() ? outputNotes.name() : std::string();
    }

    int64_t underruns() const { return output ? output->underruns() : 0; }

    std::string outputScheduling() const {
        return schedulingName(output ? output->scheduling() : ThreadScheduling::Normal);
    }

    // Made with the engine, and read only from then on.
    EngineOptions options;
    int sampleRate = 44100;
    int periodSize = kDefaultPeriod;
    SynthSettings settings;

    Preparation preparation;
    // Made by the preparation thread before it marks the engine ready; the renderer is then the
    // audio thread's.
    FluidSynthPtr synth;
    std::unique_ptr<FluidSynthTarget> target;
    std::unique_ptr<AudioRenderer> renderer;

    // Commands, retired songs and the published state, between the threads.
    AudioHandover handover;
    // Tells of ends and frees retired songs, on a thread of its own.
    std::unique_ptr<EndNotifier> notifier;
    // Set by the other threads at any time, read by the audio thread at its next block.
    std::atomic<double> requestedRate{1.0};
    EndLead lead{settings.sampleRate()};

    // The output: opened by the preparation thread, then by the controlling thread when it has
    // failed.
    std::unique_ptr<AudioOutput> output;
    std::atomic<bool> outputBroken{false};  // any thread may ask
    OutputNotes outputNotes;

    // The controlling thread's alone.
    bool answeredSinceOpen = false;  // the output has taken a command since it was opened
    double volume = 1.0;             // the last volume asked for
    bool volumeSet = false;          // a volume has been asked for
    bool volumeToApply = false;      // not yet given to the output that runs
    std::shared_ptr<const MidiSong> currentSong;  // the song last started, for seeks
};

SynthEngine::SynthEngine(EngineOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

SynthEngine::~SynthEngine() = default;

void SynthEngine::prepare() {
    impl_->beginPreparing();
}

void SynthEngine::waitUntilReady() {
    impl_->ensureReady();
}

bool SynthEngine::start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
                        const PlayOptions& options) {
    return impl_->start(std::move(song), std::move(onEnded), options);
}

void SynthEngine::stop() {
    impl_->stop();
}

double SynthEngine::endLead() const {
    return impl_->endLead();
}

bool SynthEngine::playing() const {
    return impl_->playing();
}

double SynthEngine::position() const {
    return impl_->position();
}

bool SynthEngine::seek(double seconds) {
    return impl_->seek(seconds);
}

uint64_t SynthEngine::seekCount() const {
    return impl_->seekCount();
}

void SynthEngine::setRate(double rate) {
    impl_->requestedRate.store(clampRate(rate), std::memory_order_release);
}

double SynthEngine::rate() const {
    return impl_->requestedRate.load(std::memory_order_acquire);
}

void SynthEngine::setVolume(double volume) {
    impl_->setVolume(volume);
}

double SynthEngine::volume() const {
    return impl_->currentVolume();
}

bool SynthEngine::sounding() const {
    return impl_->sounding();
}

std::optional<PlayEnd> SynthEngine::lastEnd() const {
    return impl_->lastEnd();
}

int SynthEngine::sampleRate() const {
    return impl_->sampleRate;
}

std::string SynthEngine::outputName() const {
    return impl_->outputName();
}

std::vector<std::string> SynthEngine::soundFonts() const {
    return impl_->preparation.soundFonts();
}

std::string SynthEngine::audioFilePath() const {
    return impl_->outputNotes.audioFile();
}

int64_t SynthEngine::underruns() const {
    return impl_->underruns();
}

std::string SynthEngine::outputScheduling() const {
    return impl_->outputScheduling();
}

}  // namespace qvt
