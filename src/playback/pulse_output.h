#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"
#include "thread_priority.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qvt {

// A playback stream on the PulseAudio server (or PipeWire's PulseAudio service), named as this
// program, fed from a render function on the stream's own thread whenever the server asks for
// more. The server adjusts its latency to the requested buffer, which is what keeps it from
// clicking on a busy desktop. The stream's thread is raised above ordinary work as far as the
// system allows (see raiseThreadPriority()).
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
        // How the stream's thread is raised; its thread id is filled in.
        PriorityRequest priority;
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
    // What the stream's thread got: real-time, a higher priority, or nothing.
    ThreadScheduling scheduling() const { return scheduling_; }
    // The kernel's id of the stream's thread (0 if it could not be learnt).
    pid_t threadId() const { return threadId_; }

private:
    static void contextChanged(pa_context* context, void* self);
    static void streamChanged(pa_stream* stream, void* self);
    static void writeRequested(pa_stream* stream, size_t bytes, void* self);
    static void underflowed(pa_stream* stream, void* self);
    static void learnThread(pa_threaded_mainloop* loop, void* self);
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

    // The stream's thread tells its id once, to the thread that opens the stream.
    std::mutex threadMutex_;
    std::condition_variable threadKnown_;
    pid_t toldThreadId_ = 0;  // under threadMutex_
    pid_t threadId_ = 0;      // set by the constructor
    ThreadScheduling scheduling_ = ThreadScheduling::Normal;
};

}  // namespace qvt
