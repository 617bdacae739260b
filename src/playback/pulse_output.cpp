#include "pulse_output.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "error.h"

namespace qvt {

namespace {

const char* const kApplicationName = "QVT Player";
// The stream's thread, as `ps -L` and the debugger show it.
const char* const kThreadName = "qvt-audio";
// How long the opening thread waits for the stream's thread to tell its id; it answers at once
// unless the machine is stalled, and then the thread is left as it is.
const auto kThreadIdTimeout = std::chrono::seconds(2);

// Waits for `ready` or a failure, with the main loop locked.
template <typename State>
bool waitFor(pa_threaded_mainloop* loop, State state) {
    for (;;) {
        const int s = state();
        if (s > 0) return true;
        if (s < 0) return false;
        pa_threaded_mainloop_wait(loop);
    }
}

}  // namespace

PulseOutput::PulseOutput(const Options& options, RenderFunction render, void* context)
    : render_(render),
      renderContext_(context),
      chunkFrames_(std::max(64, options.bufferFrames)),
      left_(size_t(chunkFrames_)),
      right_(size_t(chunkFrames_)) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw Error(Error::Code::SoundServerSetupFailed);
    pa_threaded_mainloop_set_name(loop_, kThreadName);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "qvtplayer");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "qvtplayer");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName, props);
    pa_proplist_free(props);
    if (!context_) {
        close();
        throw Error(Error::Code::SoundServerSetupFailed);
    }
    pa_context_set_state_callback(context_, &PulseOutput::contextChanged, this);
    pa_threaded_mainloop_lock(loop_);
    // No autospawn: a server that is not there is reported, not started behind the user's back.
    if (pa_context_connect(context_, options.server.empty() ? nullptr : options.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0 || !waitFor(loop_, [this] {
            switch (pa_context_get_state(context_)) {
                case PA_CONTEXT_READY:
                    return 1;
                case PA_CONTEXT_FAILED:
                case PA_CONTEXT_TERMINATED:
                    return -1;
                default:
                    return 0;
            }
        }))
        fail(Error::Code::SoundServerUnreachable);

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.channels = 2;
    spec.rate = uint32_t(options.sampleRate);
    pa_proplist* streamProps = pa_proplist_new();
    pa_proplist_sets(streamProps, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(streamProps, PA_PROP_MEDIA_NAME, options.streamName.c_str());
    pa_proplist_sets(streamProps, PA_PROP_APPLICATION_ICON_NAME, "qvtplayer");
    stream_ = pa_stream_new_with_proplist(context_, options.streamName.c_str(), &spec, nullptr,
                                          streamProps);
    pa_proplist_free(streamProps);
    if (!stream_) fail(Error::Code::SoundServerNoStream);
    pa_stream_set_state_callback(stream_, &PulseOutput::streamChanged, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::writeRequested, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::underflowed, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(options.bufferFrames) * uint32_t(sizeof(float) * 2);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_,
                                   options.device.empty() ? nullptr : options.device.c_str(), &attr,
                                   flags, nullptr, nullptr) < 0 ||
        !waitFor(loop_, [this] {
            switch (pa_stream_get_state(stream_)) {
                case PA_STREAM_READY:
                    return 1;
                case PA_STREAM_FAILED:
                case PA_STREAM_TERMINATED:
                    return -1;
                default:
                    return 0;
            }
        }))
        fail(Error::Code::SoundServerNoStream);
    pa_threaded_mainloop_once_unlocked(loop_, &PulseOutput::learnThread, this);
    if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_))
        largestRequest_ = int(actual->tlength / (sizeof(float) * 2));
    largestRequest_ = std::max(largestRequest_, options.bufferFrames);
    pa_threaded_mainloop_unlock(loop_);

    // Raised from here, naming the stream's thread, so that the stream's thread itself never
    // waits on the system bus.
    {
        std::unique_lock<std::mutex> lock(threadMutex_);
        threadKnown_.wait_for(lock, kThreadIdTimeout, [this] { return toldThreadId_ != 0; });
        threadId_ = toldThreadId_;
    }
    if (threadId_ != 0) scheduling_ = raiseThreadPriority(threadId_, options.priority);
}

PulseOutput::~PulseOutput() {
    close();
}

void PulseOutput::fail(Error::Code what) {
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    pa_threaded_mainloop_unlock(loop_);
    close();
    throw Error(what).name(pa_strerror(code));
}

void PulseOutput::close() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

void PulseOutput::contextChanged(pa_context* context, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        self->failed_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseOutput::streamChanged(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->failed_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->loop_, 0);
}

// On the stream's thread, without the main loop's lock.
void PulseOutput::learnThread(pa_threaded_mainloop*, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    std::lock_guard<std::mutex> lock(self->threadMutex_);
    self->toldThreadId_ = gettid();
    self->threadKnown_.notify_all();
}

void PulseOutput::underflowed(pa_stream*, void* data) {
    static_cast<PulseOutput*>(data)->underruns_.fetch_add(1, std::memory_order_relaxed);
}

// On the main loop's thread: render straight into the server's buffers, a chunk at a time.
void PulseOutput::writeRequested(pa_stream* stream, size_t bytes, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    const size_t frameBytes = sizeof(float) * 2;
    while (bytes >= frameBytes) {
        void* buffer = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
        const int frames = int(std::min(size / frameBytes, size_t(self->chunkFrames_)));
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        float* left = self->left_.data();
        float* right = self->right_.data();
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        self->render_(self->renderContext_, left, right, frames);
        auto* out = static_cast<float*>(buffer);
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        pa_stream_write(stream, buffer, size_t(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= size_t(frames) * frameBytes;
    }
}

}  // namespace qvt
