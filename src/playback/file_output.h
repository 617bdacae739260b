#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qvt/core/temp_file.h"
#include "wav_writer.h"

namespace qvt {

// The engine's sound written to a WAV file instead of a sound card, for tests and benchmarks:
// a thread of its own renders block after block, paced like a sound card or as fast as the
// machine allows. What was written stays readable at every moment: the header is brought up to
// date about once a second and whenever the output falls idle.
class FileOutput {
public:
    // Fills `frames` frames of each channel, on the output's thread.
    using RenderFunction = void (*)(void* context, float* left, float* right, int frames);
    // Whether there is anything to render; unpaced, the output sleeps while there is not, until
    // wake().
    using BusyFunction = bool (*)(void* context);

    struct Options {
        std::string path;  // empty: a scratch file in the temporary folder, removed with the output
        std::string tempFolder;
        int sampleRate = 44100;
        int blockFrames = 1024;  // when paced in real time
        bool realTime = true;
    };

    // Creates the file and starts the thread. Throws qvt::Error when the file cannot be made.
    FileOutput(const Options& options, RenderFunction render, BusyFunction busy, void* context);
    // Stops the thread, completes the header and removes a scratch file.
    ~FileOutput();
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    const std::string& path() const { return path_; }
    int blockFrames() const { return block_; }
    // Something waits to be rendered (an unpaced output may be asleep).
    void wake();

private:
    void run();
    bool stopping();
    void writeHeader();

    RenderFunction render_;
    BusyFunction busy_;
    void* context_;
    const bool realTime_;
    const int sampleRate_;
    const int block_;
    std::optional<TempFile> scratch_;  // removed when the output goes
    std::string path_;
    std::unique_ptr<WavWriter> wav_;
    bool failed_ = false;  // a write failed: the clock runs on, what was written stays readable
    std::mutex mutex_;     // for stop_ and the waits; never held while rendering
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qvt
