#include "synth_engine.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "audio_handover.h"
#include "audio_output.h"
#include "chase.h"
#include "end_notifier.h"
#include "error.h"
#include "fluid_target.h"
#include "limiter.h"
#include "sequencer_device.h"
#include "synth_settings.h"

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
    options.soundFont = soundFontSetting();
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

struct SynthEngine::Impl final : AudioSource {
    enum class Status { Waiting, Preparing, Ready, Failed };

    explicit Impl(EngineOptions opts) : options(std::move(opts)) {
        sampleRate = settings.sampleRate();
        periodSize = options.period > 0 ? std::clamp(options.period, 64, 65536) : kDefaultPeriod;
        limiter = std::make_unique<Limiter>(sampleRate);
        notifier = std::make_unique<EndNotifier>(handover);
        if (options.prepareAtOnce) beginPreparing();
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (status == Status::Waiting) status = Status::Failed;
        }
        if (loader.joinable()) loader.join();
        closeOutput();
        notifier.reset();
        scheduler.reset();
        target.reset();
        synth.reset();
    }

    // --- preparation thread ---

    void beginPreparing() {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            if (status != Status::Waiting) return;
            status = Status::Preparing;
        }
        loader = std::thread([this] { prepareNow(); });
    }

    void prepareNow() {
        try {
            const std::string soundFont = findSoundFont(options.soundFont);
            synth = settings.makeSynth();
            target = std::make_unique<FluidSynthTarget>(synth.get());
            scheduler = std::make_unique<SongScheduler>(*target, sampleRate, target->quantum(),
                                                        kTailSeconds);
            scheduler->setRetire([this](std::shared_ptr<const MidiSong>&& song) {
                if (handover.retire(song)) notifier->wake();
            });
            // The output first: a new stream needs a while before it flows steadily, and that
            // while is spent loading the SoundFont. Until it is in, the output plays silence.
            std::optional<Error> outputError;
            try {
                openOutput();
            } catch (const Error& e) {
                outputError = e;
            }
            loadSoundFont(synth.get(), soundFont);
            audioReady.store(true, std::memory_order_release);
            std::lock_guard<std::mutex> lock(stateMutex);
            soundFontPath = soundFont;
            outputFailure = outputError;
            status = Status::Ready;
        } catch (const Error& e) {
            fail(e.kind() == Error::Kind::Device ? e
                                                 : Error(Error::Code::SynthPrepareFailed).cause(e));
        } catch (const std::exception& e) {
            fail(Error(Error::Code::SynthPrepareFailed).name(e.what()));
        }
        readyChanged.notify_all();
    }

    void fail(const Error& error) {
        std::lock_guard<std::mutex> lock(stateMutex);
        failure = error;
        status = Status::Failed;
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
        leadFrames.store(endLeadFrames(periodSize, sampleRate), std::memory_order_release);
        output = openFirstAudioOutput(options.driver, request, *this);
        raiseLead(endLeadFrames(output->largestRequest(), sampleRate));
        answeredSinceOpen = false;
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!output->filePath().empty()) audioFile = output->filePath();
        outputName = output->name();
    }

    // Output's thread: a stream that grows its buffer after an underflow may be asked for more
    // at once, so the end is reported earlier from the next song on.
    void requestGrown(int frames) override { raiseLead(endLeadFrames(frames, sampleRate)); }

    // Any thread: the end lead grows, never shrinks, while an output is open.
    void raiseLead(int64_t frames) {
        int64_t current = leadFrames.load(std::memory_order_relaxed);
        while (current < frames &&
               !leadFrames.compare_exchange_weak(current, frames, std::memory_order_acq_rel)) {
        }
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
        if (scheduler) scheduler->stop();
        limiter->reset();  // what the old output had not played yet
        publish();
        outputBroken.store(false, std::memory_order_release);
        openOutput();
        volumeToApply = volumeSet;
    }

    // --- the audio thread ---

    void render(float* left, float* right, int frames) override {
        renderBlock(left, right, frames);
    }

    void renderBlock(float* left, float* right, int frames) {
        if (!audioReady.load(std::memory_order_acquire)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            return;
        }
        const int64_t lead = leadFrames.load(std::memory_order_acquire);
        if (lead != scheduler->lookahead()) scheduler->setLookahead(lead);
        const double rate = requestedRate.load(std::memory_order_acquire);
        if (rate != scheduler->rate()) scheduler->setRate(rate);
        takeCommands();
        const int64_t position = scheduler->position();
        scheduler->render(left, right, frames);
        limiter->process(left, right, frames);
        const float gain = outputGain.load(std::memory_order_acquire);
        if (gain != 1.0f) {
            for (int i = 0; i < frames; ++i) {
                left[i] *= gain;
                right[i] *= gain;
            }
        }
        publish();
        if (endReported != 0) {
            notifier->ended(endReported);
            endReported = 0;
        }
        // What goes out lags the clock by the limiter's look-ahead.
        if (options.monitor) options.monitor(left, right, frames, position - limiter->delay());
    }

    void takeCommands() {
        EngineCommand command;
        uint64_t sequence = 0;
        while (handover.take(command)) {
            if (command.kind == EngineCommand::Kind::Start)
                applyStart(command);
            else if (command.kind == EngineCommand::Kind::Seek)
                applySeek(command);
            else
                applyStop();
            sequence = command.sequence;
        }
        if (sequence == 0) return;
        publish();
        handover.acknowledge(sequence);
    }

    void applyStart(EngineCommand& command) {
        // The scheduler begins the song at this block, or at the end of a song that has
        // reported its end and not reached it yet.
        const int64_t now = scheduler->position();
        songStart = hasLastEnd && lastEnd.endSample > now ? lastEnd.endSample : now;
        songLengthUs = command.song->playedLengthUs();
        songLength = scheduler->sampleOf(songLengthUs);
        songStop = std::numeric_limits<int64_t>::max();
        const uint64_t play = command.play;
        scheduler->start(
            std::move(command.song),
            [this, play](const PlayEnd& end) {
                lastEnd = end;
                hasLastEnd = true;
                endReported = play;  // told once the block's state is published
            },
            command.options, std::move(command.chase));
    }

    void applySeek(EngineCommand& command) {
        if (scheduler->seek(command.seekUs, std::move(command.chase), command.seekSong))
            acceptedSeek.store(command.sequence, std::memory_order_release);
    }

    void applyStop() {
        scheduler->stop();
        // The position stays where the song stopped, unless it is in the last stretch after its
        // reported end, which plays out.
        const int64_t now = scheduler->position();
        if (!(hasLastEnd && lastEnd.startSample == songStart && lastEnd.endSample > now))
            songStop = std::min(songStop, now);
    }

    // What the other threads may read.
    void publish() {
        PlayState state;
        state.clock = scheduler->position();
        state.songStart = songStart;
        state.songLength = songLength;
        if (songStart > state.clock) {
            // A song waiting for the end of the one before.
            state.anchorClock = songStart;
            state.anchorSongUs = 0;
        } else {
            state.anchorClock = scheduler->anchorSample();
            state.anchorSongUs = scheduler->anchorSongUs();
        }
        state.rate = scheduler->rate();
        state.songLengthUs = songLengthUs;
        state.seekCount = scheduler->seekCount();
        state.songStop = songStop;
        state.playing = scheduler->playing();
        state.active = scheduler->active();
        state.hasLastEnd = hasLastEnd;
        state.lastEnd = lastEnd;
        handover.publish(state);
    }

    // Unpaced, the file output renders only while something sounds or a command waits.
    bool busy() const override {
        return audioReady.load(std::memory_order_acquire) &&
               (scheduler->active() || handover.commandsWaiting());
    }

    // --- the controlling thread ---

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
        bool outputError = false;
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            readyChanged.wait(
                lock, [this] { return status == Status::Ready || status == Status::Failed; });
            if (status == Status::Failed) throw *failure;
            outputError = outputFailure.has_value();
        }
        if (!outputError && !outputFailed()) {
            applyVolume();
            return;
        }
        try {
            reopenOutput();
        } catch (const Error& e) {
            std::lock_guard<std::mutex> lock(stateMutex);
            outputFailure = e;
            throw;
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            outputFailure.reset();
        }
        applyVolume();
    }

    // Controlling thread, with the output ready: the volume asked for goes to the output that
    // runs now, the first one or one opened again after the sound server came back (which
    // knows nothing of it).
    void applyVolume() {
        if (!volumeToApply) return;
        volumeToApply = false;
        if (output && output->hasVolume()) {
            outputGain.store(1.0f, std::memory_order_release);
            output->setVolume(volume);
            return;
        }
        // As a sound server's volume: cubic, so that the middle of the range sounds half as
        // loud.
        outputGain.store(float(volume * volume * volume), std::memory_order_release);
    }

    // Controlling thread: whether the output is there to be asked.
    bool outputReady() {
        std::lock_guard<std::mutex> lock(stateMutex);
        return status == Status::Ready && !outputFailure;
    }

    EngineOptions options;
    int sampleRate = 44100;
    int periodSize = kDefaultPeriod;
    SynthSettings settings;
    FluidSynthPtr synth;
    std::unique_ptr<FluidSynthTarget> target;
    std::thread loader;

    std::unique_ptr<AudioOutput> output;
    std::atomic<bool> outputBroken{false};

    // Owned by the audio thread once audioReady is set.
    std::atomic<bool> audioReady{false};
    std::unique_ptr<SongScheduler> scheduler;
    std::unique_ptr<Limiter> limiter;  // made with the engine, so that it allocates nothing later
    PlayEnd lastEnd;
    bool hasLastEnd = false;
    uint64_t endReported = 0;  // the play whose end this block reported
    int64_t songStart = 0;     // on the scheduler's clock
    int64_t songLength = 0;    // in samples
    int64_t songStop = std::numeric_limits<int64_t>::max();  // where stop() cut the song short
    int64_t songLengthUs = 0;
    std::atomic<uint64_t> acceptedSeek{0};  // the last seek command the scheduler took

    // Set by the controlling thread, taken by the audio thread at its next block.
    std::atomic<double> requestedRate{1.0};
    std::atomic<float> outputGain{1.0f};  // where the output has no volume of its own
    double volume = 1.0;                  // controlling thread: the last volume asked for
    bool volumeSet = false;               // controlling thread: a volume has been asked for
    bool volumeToApply = false;  // controlling thread: not yet given to the output that runs
    // The controlling thread's: the song last started, for seeks.
    std::shared_ptr<const MidiSong> currentSong;

    // Commands, retired songs and the published state.
    AudioHandover handover;
    bool answeredSinceOpen = false;  // the output has taken a command since it was opened
    std::atomic<int64_t> leadFrames{0};

    // Tells of ends and frees retired songs, on a thread of its own.
    std::unique_ptr<EndNotifier> notifier;

    std::string audioFile;  // the file output's, under stateMutex

    mutable std::mutex stateMutex;
    std::condition_variable readyChanged;
    Status status = Status::Waiting;
    std::optional<Error> failure;
    std::optional<Error> outputFailure;
    std::string outputName;
    std::string soundFontPath;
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
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        if (impl_->status != Impl::Status::Ready || !song) return false;
    }
    impl_->ensureReady();
    std::shared_ptr<const MidiSong> chase;
    if (options.startUs > 0) chase = makeChase(*song, options.startUs);
    impl_->currentSong = song;
    const uint64_t play = impl_->notifier->arm(std::move(onEnded));
    EngineCommand command;
    command.kind = EngineCommand::Kind::Start;
    command.song = std::move(song);
    command.play = play;
    command.options = options;
    command.chase = std::move(chase);
    try {
        impl_->send(std::move(command));
    } catch (...) {
        impl_->notifier->disarm();
        throw;
    }
    return true;
}

void SynthEngine::stop() {
    const std::function<void()> dropped = impl_->notifier->disarm();
    impl_->currentSong.reset();
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        if (impl_->status != Impl::Status::Ready) return;
    }
    if (impl_->outputFailed()) return;  // nothing sounds; the next start() opens a new output
    try {
        impl_->send(EngineCommand{});
    } catch (const Error&) {
        // The output has stopped: nothing sounds any more.
    }
}

double SynthEngine::endLead() const {
    return double(impl_->leadFrames.load(std::memory_order_acquire)) / impl_->sampleRate;
}

bool SynthEngine::playing() const {
    // An output that has stopped plays nothing, whatever it last said.
    return !impl_->outputFailed() && impl_->handover.read().playing;
}

double SynthEngine::position() const {
    const PlayState s = impl_->handover.read();
    // What is heard now left the scheduler the limiter's look-ahead and the output's lag ago.
    const int64_t lag = impl_->limiter->delay() + (impl_->output ? impl_->output->lagFrames() : 0);
    const int64_t heard = std::min(s.clock, s.songStop) - lag;
    double us = double(s.anchorSongUs);
    if (heard > s.anchorClock)
        us += double(heard - s.anchorClock) * s.rate * 1e6 / impl_->sampleRate;
    return std::clamp(us, 0.0, double(s.songLengthUs)) / 1e6;
}

bool SynthEngine::seek(double seconds) {
    const std::shared_ptr<const MidiSong> song = impl_->currentSong;
    if (!song || !playing()) return false;
    const int64_t us = std::llround(std::max(0.0, seconds) * 1e6);
    EngineCommand command;
    command.kind = EngineCommand::Kind::Seek;
    // Made here even past the end, so that the audio thread never has to.
    command.chase = makeChase(*song, us);
    command.seekSong = song.get();
    command.seekUs = us;
    try {
        const uint64_t sequence = impl_->send(std::move(command));
        return impl_->acceptedSeek.load(std::memory_order_acquire) == sequence;
    } catch (const Error&) {
        return false;  // the output has stopped: nothing plays
    }
}

uint64_t SynthEngine::seekCount() const {
    return impl_->handover.read().seekCount;
}

void SynthEngine::setRate(double rate) {
    impl_->requestedRate.store(clampRate(rate), std::memory_order_release);
}

double SynthEngine::rate() const {
    return impl_->requestedRate.load(std::memory_order_acquire);
}

void SynthEngine::setVolume(double volume) {
    impl_->volume = std::clamp(volume, 0.0, 1.0);
    impl_->volumeSet = impl_->volumeToApply = true;
    // Before the output is ready (or while it is to be opened again), the volume waits for it.
    if (impl_->outputReady() && !impl_->outputFailed()) impl_->applyVolume();
}

double SynthEngine::volume() const {
    if (!impl_->volumeToApply && impl_->outputReady() && impl_->output &&
        impl_->output->hasVolume())
        return impl_->output->volume();
    return impl_->volume;
}

bool SynthEngine::sounding() const {
    return !impl_->outputFailed() && impl_->handover.read().active;
}

std::optional<PlayEnd> SynthEngine::lastEnd() const {
    const PlayState s = impl_->handover.read();
    if (!s.hasLastEnd) return std::nullopt;
    return s.lastEnd;
}

int SynthEngine::sampleRate() const {
    return impl_->sampleRate;
}

std::string SynthEngine::outputName() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->status == Impl::Status::Ready ? impl_->outputName : std::string();
}

std::string SynthEngine::soundFontPath() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->soundFontPath;
}

std::string SynthEngine::audioFilePath() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->audioFile;
}

int64_t SynthEngine::underruns() const {
    return impl_->output ? impl_->output->underruns() : 0;
}

std::string SynthEngine::outputScheduling() const {
    return schedulingName(impl_->output ? impl_->output->scheduling() : ThreadScheduling::Normal);
}

}  // namespace qvt
