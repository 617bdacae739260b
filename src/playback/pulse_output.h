#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvt/core/error.h"
#include "thread_priority.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qvt {

// A playback stream on the PulseAudio server (or PipeWire's PulseAudio service), named as this
// program, fed from a render function on the stream's own thread whenever the server asks for
// more. The server adjusts its latency to the requested buffer, which is what keeps it from
// clicking on a busy desktop. The stream's thread is raised above ordinary work as far as the
// system allows (see raiseThreadPriority()). Each time the server runs out of data the buffer
// doubles, up to about 100 ms, so that a machine too busy for the buffer asked for clicks once
// rather than again and again. A stream whose thread could not be raised starts at twice the buffer
// asked for.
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
        // Called on the output's thread when the server may now ask for more frames at once
        // than before (the buffer has grown), with the new largestRequest(). Must be quick.
        std::function<void(int largestRequest)> requestGrown;
        // How the stream's thread is raised; its thread id is filled in.
        PriorityRequest priority;
    };

    // The buffer stops growing at this many frames: 100 ms, or the buffer asked for when that
    // is larger.
    static int growthLimit(int bufferFrames, int sampleRate);

    // Connects and starts the stream. Throws Error with the server's reason when it cannot.
    PulseOutput(const Options& options, RenderFunction render, void* context);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // The server went away or dropped the stream: nothing is rendered any more.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The most frames the server asks for at once; grows with the buffer.
    int largestRequest() const { return largestRequest_.load(std::memory_order_acquire); }
    // How often the server ran out of data since the stream started.
    int64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // The buffer the server is asked to keep filled now, in frames: the one asked for at first,
    // grown after underflows up to growthLimit().
    int targetFrames() const { return targetFrames_.load(std::memory_order_acquire); }
    // What the stream's thread got: real-time, a higher priority, or nothing.
    ThreadScheduling scheduling() const { return scheduling_; }
    // The kernel's id of the stream's thread (0 if it could not be learnt).
    pid_t threadId() const { return threadId_; }
    // Frames rendered but not heard yet, now: the server's latency as measured when the last
    // chunk was written, less the time since.
    int64_t lagFrames() const;
    // The stream's own volume, as the desktop's mixer shows and changes it: 0 to 1 for the
    // server's silence to its normal volume. hasVolume() is false when the server could not
    // be asked (the volume then stays 1 and setVolume() does nothing).
    bool hasVolume() const { return volumeContext_ != nullptr; }
    double volume() const { return volume_.load(std::memory_order_acquire); }
    void setVolume(double volume);

private:
    static void contextChanged(pa_context* context, void* self);
    static void streamChanged(pa_stream* stream, void* self);
    static void writeRequested(pa_stream* stream, size_t bytes, void* self);
    static void underflowed(pa_stream* stream, void* self);
    static void bufferChanged(pa_stream* stream, void* self);
    static void bufferSet(pa_stream* stream, int success, void* self);
    static void learnThread(pa_threaded_mainloop* loop, void* self);
    // On the output's thread, or with its loop locked: asks the server to keep `frames` frames
    // (only ever more than now, one change at a time); the answer comes to bufferSet().
    void askForBuffer(int frames);
    static void volumeContextChanged(pa_context* context, void* self);
    static void sinkInputChanged(pa_context* context, int type, uint32_t index, void* self);
    static void sinkInputInfo(pa_context* context, const void* info, int eol, void* self);
    // A second connection, on a thread of its own, that follows the stream's volume; the
    // stream's thread is left to the sound.
    void watchVolume(const Options& options);
    void closeVolume();
    // On the output's thread: takes what the server now keeps, and reports a larger request.
    void takeBufferAttr();
    void close();
    // Closes everything and throws `what` with the server's reason.
    [[noreturn]] void fail(Error::Code what);

    RenderFunction render_;
    void* renderContext_;
    std::function<void(int)> requestGrown_;
    int chunkFrames_;
    int growthLimit_;
    std::vector<float> left_, right_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<int> largestRequest_{0};
    std::atomic<int> targetFrames_{0};
    // The output's thread's: a new buffer size on its way to the server.
    bool growing_ = false;
    bool audible_ = false;  // the last chunk written held sound (stream thread)
    int pendingTarget_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> underruns_{0};
    int sampleRate_;
    // The server's latency at the last write, and when that was (steady clock, ns).
    std::atomic<int64_t> latencyUs_{0};
    std::atomic<int64_t> writtenAtNs_{0};

    uint32_t streamIndex_ = 0;
    pa_threaded_mainloop* volumeLoop_ = nullptr;
    pa_context* volumeContext_ = nullptr;
    std::atomic<double> volume_{1.0};

    // The stream's thread tells its id once, to the thread that opens the stream.
    std::mutex threadMutex_;
    std::condition_variable threadKnown_;
    pid_t toldThreadId_ = 0;  // under threadMutex_
    pid_t threadId_ = 0;      // set by the constructor
    ThreadScheduling scheduling_ = ThreadScheduling::Normal;
};

}  // namespace qvt
