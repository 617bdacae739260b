#include "audio_output.h"

#include <algorithm>
#include <optional>

#include "file_output.h"
#include "pulse_output.h"
#include "qvt/core/error.h"

namespace qvt {

namespace {

void renderSource(void* source, float* left, float* right, int frames) {
    static_cast<AudioSource*>(source)->render(left, right, frames);
}

bool sourceBusy(void* source) {
    return static_cast<const AudioSource*>(source)->busy();
}

// Our own stream on the PulseAudio server.
class PulseAudioOutput : public AudioOutput {
public:
    PulseAudioOutput(const std::string& name, const OutputRequest& request, AudioSource& source)
        : AudioOutput(name), stream_(options(request, source), &renderSource, &source) {}

    bool failed() const override { return stream_.failed(); }
    int largestRequest() const override { return stream_.largestRequest(); }
    int64_t underruns() const override { return stream_.underruns(); }
    ThreadScheduling scheduling() const override { return stream_.scheduling(); }
    int64_t lagFrames() const override { return stream_.lagFrames(); }
    bool hasVolume() const override { return stream_.hasVolume(); }
    double volume() const override { return stream_.volume(); }
    void setVolume(double volume) override { stream_.setVolume(volume); }

private:
    static PulseOutput::Options options(const OutputRequest& request, AudioSource& source) {
        PulseOutput::Options options;
        options.streamName = request.streamName;
        options.sampleRate = request.sampleRate;
        options.bufferFrames = request.period;
        // A stream that grows its buffer after an underflow may be asked for more at once.
        options.requestGrown = [&source](int frames) { source.requestGrown(frames); };
        return options;
    }

    PulseOutput stream_;
};

// One of FluidSynth's audio drivers, calling us for every period.
class FluidDriverOutput : public AudioOutput {
public:
    FluidDriverOutput(const std::string& name, fluid_audio_driver_t* driver, int period)
        : AudioOutput(name), driver_(driver), period_(period) {}
    ~FluidDriverOutput() override { delete_fluid_audio_driver(driver_); }

    int largestRequest() const override { return period_; }

    static int render(void* source, int len, int, float*[], int nout, float* out[]) {
        // The buffers come zeroed; the effects are mixed into the two dry ones.
        if (nout >= 2) static_cast<AudioSource*>(source)->render(out[0], out[1], len);
        return FLUID_OK;
    }

private:
    fluid_audio_driver_t* driver_;
    int period_;
};

// The sound written to a WAV file by a thread of our own.
class FileAudioOutput : public AudioOutput {
public:
    FileAudioOutput(const std::string& name, const OutputRequest& request, AudioSource& source)
        : AudioOutput(name), file_(options(request), &renderSource, &sourceBusy, &source) {}

    int largestRequest() const override { return file_.blockFrames(); }
    void wake() override { file_.wake(); }
    std::string filePath() const override { return file_.path(); }

private:
    static FileOutput::Options options(const OutputRequest& request) {
        FileOutput::Options options;
        options.path = request.audioFile;
        options.tempFolder = request.tempFolder;
        options.sampleRate = request.sampleRate;
        options.blockFrames = request.period;
        options.realTime = request.fileRealTime;
        return options;
    }

    FileOutput file_;
};

std::unique_ptr<AudioOutput> openPulseAudio(const std::string& name, const OutputRequest& request,
                                            AudioSource& source) {
    return std::make_unique<PulseAudioOutput>(name, request, source);
}

std::unique_ptr<AudioOutput> openFluidDriver(const std::string& name, const OutputRequest& request,
                                             AudioSource& source) {
    fluid_settings_t* settings = request.fluidSettings;
    fluid_settings_setint(settings, "audio.period-size", request.period);
    fluid_settings_setint(settings, "audio.periods", 3);
    fluid_settings_setstr(settings, "audio.driver", name.c_str());
    fluid_audio_driver_t* driver =
        new_fluid_audio_driver2(settings, &FluidDriverOutput::render, &source);
    if (!driver) return nullptr;
    return std::make_unique<FluidDriverOutput>(name, driver, request.period);
}

std::unique_ptr<AudioOutput> openFile(const std::string& name, const OutputRequest& request,
                                      AudioSource& source) {
    return std::make_unique<FileAudioOutput>(name, request, source);
}

using OpenFunction = std::unique_ptr<AudioOutput> (*)(const std::string& name,
                                                      const OutputRequest& request,
                                                      AudioSource& source);

struct OutputEntry {
    const char* name;
    bool byDefault;  // tried when no output is named
    OpenFunction open;
};

// Our outputs, in order of preference: each a name and how it is opened. A FluidSynth driver
// of the same name is never used; FluidSynth's other drivers follow these, in its own order.
const OutputEntry kOutputs[] = {
    {"pulseaudio", true, &openPulseAudio},
    {"alsa", true, &openFluidDriver},
    {"file", false, &openFile},
};

const OutputEntry* findEntry(const std::string& name) {
    for (const OutputEntry& entry : kOutputs)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace

namespace {

// Ours, then FluidSynth's others; those tried when none is named, or every one there is.
std::vector<std::string> knownOutputs(fluid_settings_t* settings, bool allOfThem) {
    std::vector<std::string> candidates;
    for (const OutputEntry& entry : kOutputs)
        if (entry.byDefault || allOfThem) candidates.emplace_back(entry.name);
    fluid_settings_foreach_option(
        settings, "audio.driver", &candidates, [](void* data, const char*, const char* name) {
            if (findEntry(name)) return;
            auto* list = static_cast<std::vector<std::string>*>(data);
            if (std::find(list->begin(), list->end(), name) == list->end())
                list->emplace_back(name);
        });
    return candidates;
}

}  // namespace

std::vector<std::string> outputCandidates(const std::string& named, fluid_settings_t* settings) {
    if (named.empty()) return knownOutputs(settings, false);
    const std::vector<std::string> known = knownOutputs(settings, true);
    if (std::find(known.begin(), known.end(), named) == known.end())
        throw Error(Error::Code::UnknownAudioOutput).name(named).items(known);
    return {named};
}

std::unique_ptr<AudioOutput> openAudioOutput(const std::string& name, const OutputRequest& request,
                                             AudioSource& source) {
    const OutputEntry* entry = findEntry(name);
    return (entry ? entry->open : &openFluidDriver)(name, request, source);
}

std::unique_ptr<AudioOutput> openFirstAudioOutput(const std::string& named,
                                                  const OutputRequest& request,
                                                  AudioSource& source) {
    std::vector<std::string> tried;
    std::optional<Error> reason;  // of the first output that said why it failed
    std::string reasonOf;
    for (const std::string& name : outputCandidates(named, request.fluidSettings)) {
        try {
            if (std::unique_ptr<AudioOutput> output = openAudioOutput(name, request, source))
                return output;
        } catch (const Error& e) {
            if (!reason) reason = e, reasonOf = name;
        }
        tried.push_back(name);
    }
    Error error(Error::Code::NoAudioOutput);
    error.items(tried);
    if (reason) error.cause(*reason).name(reasonOf);
    throw error;
}

}  // namespace qvt
