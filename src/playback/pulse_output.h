#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qvt {

// A playback stream on the PulseAudio server (or PipeWire's PulseAudio service), named as this
// program, fed from a render function on the stream's own thread whenever the server asks for
// more. The server adjusts its latency to the requested buffer, which is what keeps it from
// clicking on a busy desktop.
class PulseOutput {
public:
    // Fills `frames` frames of each channel; runs on the output's thread and must not block.
    using RenderFunction = void (*)(void* context, float* left, float* right, int frames);

    struct Options {
        std::string server;  // empty: the default server
        std::string device;  // empty: the default sink
        std::string streamName;
        int sampleRate = 44100;
        int bufferFrames = 1024;  // the buffer the server keeps filled
    };

    // Connects and starts the stream. Throws Error with the server's reason when it cannot.
    PulseOutput(const Options& options, RenderFunction render, void* context);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // The server went away or dropped the stream: nothing is rendered any more.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The most frames the server asks for at once.
    int largestRequest() const { return largestRequest_; }
    // How often the server ran out of data since the stream started.
    int64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

private:
    static void contextChanged(pa_context* context, void* self);
    static void streamChanged(pa_stream* stream, void* self);
    static void writeRequested(pa_stream* stream, size_t bytes, void* self);
    static void underflowed(pa_stream* stream, void* self);
    void close();
    // Closes everything and throws `what` with the server's reason.
    [[noreturn]] void fail(Error::Code what);

    RenderFunction render_;
    void* renderContext_;
    int chunkFrames_;
    std::vector<float> left_, right_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int largestRequest_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> underruns_{0};
};

}  // namespace qvt
