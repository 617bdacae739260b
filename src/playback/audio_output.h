#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_source.h"
#include "thread_priority.h"

namespace qvt {

// What every output is opened with.
struct OutputRequest {
    int sampleRate = 44100;
    int period = 1024;       // the buffer, or the block, in frames
    std::string streamName;  // the PulseAudio stream's media name
    // For FluidSynth's drivers: the settings of the synth they play (its audio.* are set here).
    fluid_settings_t* fluidSettings = nullptr;
    std::string audioFile;  // for the file output: empty gives a scratch file in tempFolder
    std::string tempFolder;
    bool fileRealTime = true;  // the file output paced like a sound card
};

// A sound output: once made it calls its AudioSource on a thread of its own until it is
// destroyed, which stops that thread. Opened by openAudioOutput().
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The name it was opened by: "pulseaudio", "alsa", "file", ...
    const std::string& name() const { return name_; }
    // Any thread: it has stopped asking for sound (the sound server went away).
    virtual bool failed() const { return false; }
    // The most frames it asks for at once now.
    virtual int largestRequest() const = 0;
    // How often it ran out of data.
    virtual int64_t underruns() const { return 0; }
    // What its thread got from the system.
    virtual ThreadScheduling scheduling() const { return ThreadScheduling::Normal; }
    // Something waits to be rendered (an output that is not paced may be asleep).
    virtual void wake() {}
    // The file it writes, for the file output; empty for the others.
    virtual std::string filePath() const { return {}; }
    // Any thread: frames rendered that have not been heard yet (0 where the output cannot tell).
    virtual int64_t lagFrames() const { return 0; }
    // A volume of its own that the desktop's mixer shows too (a sound server's stream): 0 to 1.
    // Where there is none, the engine scales the sound itself.
    virtual bool hasVolume() const { return false; }
    virtual double volume() const { return 1.0; }
    virtual void setVolume(double volume) { (void)volume; }

protected:
    explicit AudioOutput(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// The outputs tried for `named`, in order: `named` alone when given (throws qvt::Error
// UnknownAudioOutput, with every output there is, when there is no such output); otherwise our
// PulseAudio stream, ALSA, then every other driver FluidSynth has (the file output is only ever
// chosen by name).
std::vector<std::string> outputCandidates(const std::string& named, fluid_settings_t* settings);

// Opens output `name`, playing `source`. Null when it could not be opened and said nothing why;
// throws qvt::Error with the reason when it did.
std::unique_ptr<AudioOutput> openAudioOutput(const std::string& name, const OutputRequest& request,
                                             AudioSource& source);

// Opens the first of outputCandidates(named) that works. Throws qvt::Error (NoAudioOutput) naming
// every one tried, with the reason the first one to give a reason gave.
std::unique_ptr<AudioOutput> openFirstAudioOutput(const std::string& named,
                                                  const OutputRequest& request,
                                                  AudioSource& source);

}  // namespace qvt
