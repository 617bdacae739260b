#include "pulse_output.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "qvt/core/error.h"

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

// With `loop` locked and not started: connects `context` to `server` (empty: the default one),
// starts the loop and waits until the context is ready (true) or has failed (false). No
// autospawn: a server that is not there is reported, not started behind the user's back.
bool connectContext(pa_threaded_mainloop* loop, pa_context* context, const std::string& server) {
    return pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                              PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
           pa_threaded_mainloop_start(loop) >= 0 && waitFor(loop, [context] {
               switch (pa_context_get_state(context)) {
                   case PA_CONTEXT_READY:
                       return 1;
                   case PA_CONTEXT_FAILED:
                   case PA_CONTEXT_TERMINATED:
                       return -1;
                   default:
                       return 0;
               }
           });
}

const size_t kFrameBytes = sizeof(float) * 2;
// Quieter than this is silence to a listener (-100 dB); an idle synth's reverb hums far below.
constexpr float kAudible = 1e-5f;

}  // namespace

int PulseOutput::growthLimit(int bufferFrames, int sampleRate) {
    return std::max(bufferFrames, sampleRate / 10);
}

PulseOutput::PulseOutput(const Options& options, RenderFunction render, void* context)
    : render_(render),
      renderContext_(context),
      requestGrown_(options.requestGrown),
      chunkFrames_(std::max(64, options.bufferFrames)),
      growthLimit_(growthLimit(options.bufferFrames, options.sampleRate)),
      left_(size_t(chunkFrames_)),
      right_(size_t(chunkFrames_)),
      sampleRate_(options.sampleRate) {
    targetFrames_.store(options.bufferFrames, std::memory_order_release);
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
    if (!connectContext(loop_, context_, options.server)) fail(Error::Code::SoundServerUnreachable);

    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.channels = 2;
    sampleFormat.rate = uint32_t(options.sampleRate);
    pa_proplist* streamProps = pa_proplist_new();
    pa_proplist_sets(streamProps, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(streamProps, PA_PROP_MEDIA_NAME, options.streamName.c_str());
    pa_proplist_sets(streamProps, PA_PROP_APPLICATION_ICON_NAME, "qvtplayer");
    stream_ = pa_stream_new_with_proplist(context_, options.streamName.c_str(), &sampleFormat,
                                          nullptr, streamProps);
    pa_proplist_free(streamProps);
    if (!stream_) fail(Error::Code::SoundServerNoStream);
    pa_stream_set_state_callback(stream_, &PulseOutput::streamChanged, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::writeRequested, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::underflowed, this);
    pa_stream_set_buffer_attr_callback(stream_, &PulseOutput::bufferChanged, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(options.bufferFrames) * uint32_t(kFrameBytes);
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
    int largest = std::max(options.bufferFrames, largestRequest_.load(std::memory_order_relaxed));
    if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_))
        largest = std::max(largest, int(actual->tlength / kFrameBytes));
    largestRequest_.store(largest, std::memory_order_release);
    streamIndex_ = pa_stream_get_index(stream_);
    pa_threaded_mainloop_unlock(loop_);
    watchVolume(options);

    // Raised from here, naming the stream's thread, so that the stream's thread itself never
    // waits on the system bus.
    {
        std::unique_lock<std::mutex> lock(threadMutex_);
        threadKnown_.wait_for(lock, kThreadIdTimeout, [this] { return toldThreadId_ != 0; });
        threadId_ = toldThreadId_;
    }
    if (threadId_ != 0) scheduling_ = raiseThreadPriority(threadId_, options.priority);
    // A thread that got nothing above ordinary work is preempted by whatever else runs: with the
    // buffer asked for, a desktop busy compiling runs it dry once or twice before the buffer
    // grows. Such a stream starts with the buffer it would grow to first (23 ms later to start
    // and stop, rather than a click).
    if (scheduling_ == ThreadScheduling::Normal) {
        pa_threaded_mainloop_lock(loop_);
        askForBuffer(std::min(growthLimit_, 2 * options.bufferFrames));
        pa_threaded_mainloop_unlock(loop_);
    }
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
    closeVolume();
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

void PulseOutput::watchVolume(const Options& options) {
    volumeLoop_ = pa_threaded_mainloop_new();
    if (!volumeLoop_) return;
    pa_threaded_mainloop_set_name(volumeLoop_, "qvt-volume");
    volumeContext_ = pa_context_new(pa_threaded_mainloop_get_api(volumeLoop_), kApplicationName);
    if (!volumeContext_) {
        closeVolume();
        return;
    }
    pa_context_set_state_callback(volumeContext_, &PulseOutput::volumeContextChanged, this);
    pa_context_set_subscribe_callback(
        volumeContext_,
        [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self) {
            sinkInputChanged(c, int(type), index, self);
        },
        this);
    pa_threaded_mainloop_lock(volumeLoop_);
    const bool ready = connectContext(volumeLoop_, volumeContext_, options.server);
    if (ready) {
        if (pa_operation* o = pa_context_subscribe(volumeContext_, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                                   nullptr, nullptr))
            pa_operation_unref(o);
        sinkInputChanged(volumeContext_, PA_SUBSCRIPTION_EVENT_SINK_INPUT, streamIndex_, this);
    }
    pa_threaded_mainloop_unlock(volumeLoop_);
    if (!ready) closeVolume();
}

void PulseOutput::closeVolume() {
    if (volumeLoop_) pa_threaded_mainloop_stop(volumeLoop_);
    if (volumeContext_) {
        pa_context_disconnect(volumeContext_);
        pa_context_unref(volumeContext_);
        volumeContext_ = nullptr;
    }
    if (volumeLoop_) {
        pa_threaded_mainloop_free(volumeLoop_);
        volumeLoop_ = nullptr;
    }
}

void PulseOutput::volumeContextChanged(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(data)->volumeLoop_, 0);
}

// On the volume's thread: the mixer, or anyone, changed a stream; ours is asked for its volume.
void PulseOutput::sinkInputChanged(pa_context* context, int type, uint32_t index, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE ||
        index != self->streamIndex_)
        return;
    if (pa_operation* o = pa_context_get_sink_input_info(
            context, index,
            [](pa_context* c, const pa_sink_input_info* info, int eol, void* d) {
                sinkInputInfo(c, info, eol, d);
            },
            self))
        pa_operation_unref(o);
}

void PulseOutput::sinkInputInfo(pa_context*, const void* data, int eol, void* self) {
    const auto* info = static_cast<const pa_sink_input_info*>(data);
    if (eol || !info) return;
    static_cast<PulseOutput*>(self)->volume_.store(
        double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM, std::memory_order_release);
}

void PulseOutput::setVolume(double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    if (!volumeContext_) return;
    volume_.store(volume, std::memory_order_release);
    pa_cvolume cv;
    pa_cvolume_set(&cv, 2, pa_volume_t(std::lround(volume * PA_VOLUME_NORM)));
    pa_threaded_mainloop_lock(volumeLoop_);
    if (pa_operation* o =
            pa_context_set_sink_input_volume(volumeContext_, streamIndex_, &cv, nullptr, nullptr))
        pa_operation_unref(o);
    pa_threaded_mainloop_unlock(volumeLoop_);
}

int64_t PulseOutput::lagFrames() const {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t since = now - writtenAtNs_.load(std::memory_order_acquire);
    const int64_t lagUs =
        std::max<int64_t>(0, latencyUs_.load(std::memory_order_acquire) - since / 1000);
    return lagUs * sampleRate_ / 1000000;
}

// On the stream's thread, without the main loop's lock.
void PulseOutput::learnThread(pa_threaded_mainloop*, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    std::lock_guard<std::mutex> lock(self->threadMutex_);
    self->toldThreadId_ = gettid();
    self->threadKnown_.notify_all();
}

// On the stream's thread: the server ran dry, so the machine is busier than the buffer allows
// for. A larger one is asked for (twice as large, up to the limit), one change at a time. The
// request is only queued to the server here, nothing waits for it.
void PulseOutput::underflowed(pa_stream*, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    self->underruns_.fetch_add(1, std::memory_order_relaxed);
    // Running dry in silence loses nothing a listener hears (the SoundFont loading, the
    // window starting): only a gap in sound makes the buffer grow, and Play stays quick.
    if (!self->audible_) return;
    const int target = self->targetFrames_.load(std::memory_order_relaxed);
    self->askForBuffer(std::min(self->growthLimit_, 2 * target));
}

void PulseOutput::askForBuffer(int frames) {
    const int target = targetFrames_.load(std::memory_order_relaxed);
    if (growing_ || frames <= target) return;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(frames) * uint32_t(kFrameBytes);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pa_operation* operation =
        pa_stream_set_buffer_attr(stream_, &attr, &PulseOutput::bufferSet, this);
    if (!operation) return;
    pa_operation_unref(operation);
    growing_ = true;
    pendingTarget_ = frames;
}

void PulseOutput::bufferSet(pa_stream*, int success, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    self->growing_ = false;
    if (success) self->targetFrames_.store(self->pendingTarget_, std::memory_order_release);
    self->takeBufferAttr();
}

// The server changed the buffer by itself (the stream moved to another device, say).
void PulseOutput::bufferChanged(pa_stream*, void* data) {
    static_cast<PulseOutput*>(data)->takeBufferAttr();
}

void PulseOutput::takeBufferAttr() {
    int largest = std::max(largestRequest_.load(std::memory_order_relaxed),
                           targetFrames_.load(std::memory_order_relaxed));
    if (const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_))
        largest = std::max(largest, int(actual->tlength / kFrameBytes));
    if (largest <= largestRequest_.load(std::memory_order_relaxed)) return;
    largestRequest_.store(largest, std::memory_order_release);
    if (requestGrown_) requestGrown_(largest);
}

// On the main loop's thread: render straight into the server's buffers, a chunk at a time.
void PulseOutput::writeRequested(pa_stream* stream, size_t bytes, void* data) {
    auto* self = static_cast<PulseOutput*>(data);
    const size_t frameBytes = kFrameBytes;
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
        bool audible = false;
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
            audible = audible || std::fabs(left[i]) > kAudible || std::fabs(right[i]) > kAudible;
        }
        self->audible_ = audible;
        pa_stream_write(stream, buffer, size_t(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= size_t(frames) * frameBytes;
    }
    // How long until what was just written is heard.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        self->latencyUs_.store(negative ? 0 : int64_t(latency), std::memory_order_release);
        self->writtenAtNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count(),
                                 std::memory_order_release);
    }
}

}  // namespace qvt
