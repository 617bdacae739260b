#include "synth_engine.h"

#include <fluidsynth.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "error.h"
#include "fluid_target.h"
#include "sequencer_device.h"
#include "wav_writer.h"

namespace qvt {

namespace {

// How long released notes may ring after a song's end before they are cut.
const double kTailSeconds = 2.0;
// A song's end is reported this much ahead, so that the next song of continuous play, started
// from the end notification on the GUI thread, still begins exactly where the first one ends.
const double kEndLookaheadSeconds = 0.05;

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
    options.soundFont = environment("QVT_SOUNDFONT");
    options.driver = environment("QVT_AUDIO_DRIVER");
    options.audioFile = environment("QVT_AUDIO_FILE");
    options.fileRealTime = environment("QVT_AUDIO_FILE_PACE") != "fast";
    return options;
}

struct SynthEngine::Impl {
    explicit Impl(EngineOptions opts) : options(std::move(opts)) {
        settings = new_fluid_settings();
        configureSynthSettings(settings);
        fluid_settings_setint(settings, "audio.pulseaudio.adjust-latency", 0);
        double rate = 44100;
        fluid_settings_getnum(settings, "synth.sample-rate", &rate);
        sampleRate = int(rate);
        int period = 64;
        fluid_settings_getint(settings, "audio.period-size", &period);
        periodSize = std::max(16, period);
        loader = std::thread([this] { prepare(); });
    }

    ~Impl() {
        if (loader.joinable()) loader.join();
        {
            std::lock_guard<std::mutex> lock(renderMutex);
            fileStop = true;
        }
        fileWake.notify_all();
        if (fileThread.joinable()) fileThread.join();
        if (driver) delete_fluid_audio_driver(driver);
        wav.reset();
        if (scratchFile) ::unlink(audioFile.c_str());
        scheduler.reset();
        target.reset();
        if (synth) delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }

    void prepare() {
        try {
            const std::string soundFont = findSoundFont(options.soundFont);
            synth = new_fluid_synth(settings);
            if (!synth) throw Error(Error::Code::SynthCreateFailed);
            target = std::make_unique<FluidSynthTarget>(synth);
            const std::string output = startOutput();
            loadSoundFont(synth, soundFont);
            {
                std::lock_guard<std::mutex> lock(renderMutex);
                scheduler = std::make_unique<SongScheduler>(*target, sampleRate, target->quantum(),
                                                            kTailSeconds, kEndLookaheadSeconds);
            }
            std::lock_guard<std::mutex> lock(stateMutex);
            soundFontPath = soundFont;
            outputName = output;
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

    // Opens the first output that works and returns its name.
    std::string startOutput() {
        std::vector<std::string> candidates;
        if (!options.driver.empty()) {
            candidates.push_back(options.driver);
        } else {
            candidates = {"pulseaudio", "alsa"};
            fluid_settings_foreach_option(
                settings, "audio.driver", &candidates,
                [](void* data, const char*, const char* name) {
                    auto* list = static_cast<std::vector<std::string>*>(data);
                    // The file output is only ever chosen by name.
                    if (std::find(list->begin(), list->end(), name) == list->end() &&
                        std::string(name) != "file")
                        list->emplace_back(name);
                });
        }
        std::vector<std::string> tried;
        std::optional<Error> fileFailure;
        for (const std::string& name : candidates) {
            if (name == "file") {
                try {
                    startFileOutput();
                    return name;
                } catch (const Error& e) {
                    tried.push_back(name);
                    fileFailure = e;  // only ever tried alone, by name
                    continue;
                }
            }
            fluid_settings_setstr(settings, "audio.driver", name.c_str());
            driver = new_fluid_audio_driver2(settings, &Impl::driverCallback, this);
            if (driver) return name;
            tried.push_back(name);
        }
        Error error(Error::Code::NoAudioOutput);
        error.items(tried);
        if (fileFailure) error.cause(*fileFailure);
        throw error;
    }

    static int driverCallback(void* data, int len, int, float*[], int nout, float* out[]) {
        // The buffers come zeroed; the effects are mixed into the two dry ones.
        if (nout >= 2) static_cast<Impl*>(data)->renderBlock(out[0], out[1], len);
        return FLUID_OK;
    }

    void renderBlock(float* left, float* right, int frames) {
        std::lock_guard<std::mutex> lock(renderMutex);
        renderLocked(left, right, frames);
    }

    void renderLocked(float* left, float* right, int frames) {
        if (!scheduler) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            return;
        }
        const int64_t position = scheduler->position();
        scheduler->render(left, right, frames);
        if (options.monitor) options.monitor(left, right, frames, position);
    }

    void startFileOutput() {
        std::string path = options.audioFile;
        if (path.empty()) {
            std::string pattern = tempFolder() + "/qvt-audio-XXXXXX.wav";
            const int fd = mkstemps(pattern.data(), 4);
            if (fd < 0) throw Error(Error::Code::CannotCreateTemp).path(tempFolder());
            ::close(fd);
            path = pattern;
            scratchFile = true;
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            audioFile = path;
        }
        wav = std::make_unique<WavWriter>(path, sampleRate);
        fileThread = std::thread([this] { fileLoop(); });
    }

    // Our own render loop for the file output, which has no callback form.
    void fileLoop() {
        using Clock = std::chrono::steady_clock;
        const bool realTime = options.fileRealTime;
        const int block = realTime ? periodSize : 1024;
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(block) / sampleRate));
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        auto due = Clock::now();
        int64_t sinceHeader = 0;
        std::unique_lock<std::mutex> lock(renderMutex);
        while (!fileStop) {
            if (!realTime && !(scheduler && scheduler->active())) {
                writeHeader();
                fileWake.wait(lock,
                              [this] { return fileStop || (scheduler && scheduler->active()); });
                continue;
            }
            renderLocked(left.data(), right.data(), block);
            if (!fileFailed) {
                try {
                    wav->write(left.data(), right.data(), block);
                } catch (const Error&) {
                    fileFailed = true;  // the clock runs on; what was written stays readable
                }
            }
            sinceHeader += block;
            if (sinceHeader >= sampleRate) {
                writeHeader();
                sinceHeader = 0;
            }
            if (realTime) {
                due += blockTime;
                const auto now = Clock::now();
                if (now - due > std::chrono::milliseconds(200)) due = now;  // we were held up
                fileWake.wait_until(lock, due, [this] { return fileStop; });
            }
        }
        writeHeader();
    }

    void writeHeader() {
        if (fileFailed) return;
        try {
            wav->finish();
        } catch (const Error&) {
            fileFailed = true;
        }
    }

    enum class Status { Preparing, Ready, Failed };

    EngineOptions options;
    int sampleRate = 44100;
    int periodSize = 64;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    std::unique_ptr<FluidSynthTarget> target;
    std::thread loader;

    // Everything the audio thread touches, the scheduler first, is guarded by renderMutex; the
    // audio thread holds it for one block at a time, so commands wait at most that long.
    mutable std::mutex renderMutex;
    std::unique_ptr<SongScheduler> scheduler;
    std::optional<PlayEnd> lastEnd;
    int64_t songStart = 0;                                   // on the scheduler's clock
    int64_t songLength = 0;                                  // in samples
    int64_t songStop = std::numeric_limits<int64_t>::max();  // where stop() cut the song short

    std::condition_variable fileWake;  // with renderMutex
    std::thread fileThread;
    std::unique_ptr<WavWriter> wav;
    std::string audioFile;
    bool scratchFile = false;
    bool fileStop = false;
    bool fileFailed = false;

    mutable std::mutex stateMutex;
    std::condition_variable readyChanged;
    Status status = Status::Preparing;
    std::optional<Error> failure;
    std::string outputName;
    std::string soundFontPath;
};

SynthEngine::SynthEngine(EngineOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

SynthEngine::~SynthEngine() = default;

void SynthEngine::waitUntilReady() {
    std::unique_lock<std::mutex> lock(impl_->stateMutex);
    impl_->readyChanged.wait(lock, [this] { return impl_->status != Impl::Status::Preparing; });
    if (impl_->status == Impl::Status::Failed) throw *impl_->failure;
}

bool SynthEngine::start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded) {
    {
        std::lock_guard<std::mutex> lock(impl_->renderMutex);
        if (!impl_->scheduler || !song) return false;
        Impl* impl = impl_.get();
        // The scheduler begins the song at its next block, or at the end of a song that has
        // reported its end and not reached it yet.
        const int64_t now = impl_->scheduler->position();
        const std::optional<PlayEnd>& last = impl_->lastEnd;
        impl_->songStart = last && last->endSample > now ? last->endSample : now;
        impl_->songLength = impl_->scheduler->sampleOf(song->lengthUs);
        impl_->songStop = std::numeric_limits<int64_t>::max();
        impl_->scheduler->start(std::move(song),
                                [impl, onEnded = std::move(onEnded)](const PlayEnd& end) {
                                    impl->lastEnd = end;
                                    if (onEnded) onEnded();
                                });
    }
    impl_->fileWake.notify_all();
    return true;
}

void SynthEngine::stop() {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    if (!impl_->scheduler) return;
    impl_->scheduler->stop();
    // The position stays where the song stopped, unless it is in the last stretch after its
    // reported end, which plays out.
    const int64_t now = impl_->scheduler->position();
    const std::optional<PlayEnd>& last = impl_->lastEnd;
    if (!(last && last->startSample == impl_->songStart && last->endSample > now))
        impl_->songStop = std::min(impl_->songStop, now);
}

bool SynthEngine::playing() const {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    return impl_->scheduler && impl_->scheduler->playing();
}

double SynthEngine::position() const {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    if (!impl_->scheduler) return 0;
    const int64_t into = std::min(impl_->scheduler->position(), impl_->songStop) - impl_->songStart;
    return double(std::clamp<int64_t>(into, 0, impl_->songLength)) / impl_->sampleRate;
}

bool SynthEngine::sounding() const {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    return impl_->scheduler && impl_->scheduler->active();
}

std::optional<PlayEnd> SynthEngine::lastEnd() const {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    return impl_->lastEnd;
}

int SynthEngine::sampleRate() const {
    return impl_->sampleRate;
}

std::string SynthEngine::outputName() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->outputName;
}

std::string SynthEngine::soundFontPath() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->soundFontPath;
}

std::string SynthEngine::audioFilePath() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->audioFile;
}

}  // namespace qvt
