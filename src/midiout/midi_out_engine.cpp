#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "audio_handover.h"
#include "audio_renderer.h"
#include "end_notifier.h"
#include "jack_target.h"
#include "qvt/core/error.h"
#include "qvt/midiout/midi_out.h"

namespace qvt {

namespace {

// How long a command may wait for JACK's process thread; a server that is there answers within
// a cycle or two.
const auto kAnswerTimeout = std::chrono::milliseconds(1500);
// The scheduler's blocks: JACK may ask for more frames at once, which then go in several.
constexpr int kScratchFrames = 4096;
const char* const kPortNames[2] = {"port-a", "port-b"};

// JACK prints its own lines on standard error when no server answers; the player says why in
// its own words instead.
void quiet(const char*) {}

jack_client_t* openClient(const MidiOutOptions& options) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    const int flags = JackNoStartServer | (options.serverName.empty() ? 0 : JackServerName);
    jack_client_t* client =
        options.serverName.empty()
            ? jack_client_open(options.clientName.c_str(), jack_options_t(flags), &status)
            : jack_client_open(options.clientName.c_str(), jack_options_t(flags), &status,
                               options.serverName.c_str());
    if (!client) throw Error(Error::Code::JackUnreachable);
    return client;
}

}  // namespace

std::vector<std::string> jackMidiInputPorts(const std::string& serverName) {
    MidiOutOptions options;
    options.clientName = "qvt-ports";
    options.serverName = serverName;
    jack_client_t* client = openClient(options);
    std::vector<std::string> names;
    if (const char** ports =
            jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** p = ports; *p; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    jack_client_close(client);
    return names;
}

struct MidiOutEngine::Impl {
    explicit Impl(MidiOutOptions opts)
        : options(std::move(opts)),
          left(kScratchFrames, 0.0f),
          right(kScratchFrames, 0.0f),
          notifier(std::make_unique<EndNotifier>(handover)) {}

    ~Impl() {
        if (client) {
            stop();
            // The panic is in this cycle's buffers once taken: let it leave before the ports go.
            std::this_thread::sleep_for(std::chrono::microseconds(
                2 * 1000000LL * jack_get_buffer_size(client) / std::max(1, sampleRate)));
            disconnect();
        }
        renderer.reset();
        notifier.reset();
    }

    // --- JACK's threads ---

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        self->target->beginCycle(jack_port_get_buffer(self->ports[0], frames),
                                 jack_port_get_buffer(self->ports[1], frames), frames,
                                 self->volume.load(std::memory_order_acquire));
        for (jack_nframes_t done = 0; done < frames;) {
            const int chunk = int(std::min<jack_nframes_t>(frames - done, kScratchFrames));
            self->renderer->render(self->left.data(), self->right.data(), chunk);
            done += jack_nframes_t(chunk);
        }
        self->target->endCycle();
        return 0;
    }

    static int bufferSize(jack_nframes_t frames, void* arg) {
        static_cast<Impl*>(arg)->lead->raise(int(frames));
        return 0;
    }

    // The server has gone: no cycle comes any more. The play that was under way ends, so that
    // whoever waits for it learns of it (and the next open says why).
    static void shutDown(jack_status_t, const char*, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        if (const uint64_t play = self->currentPlay.load(std::memory_order_acquire)) {
            self->cutShort.store(true, std::memory_order_release);
            self->gone.store(true, std::memory_order_release);
            self->notifier->ended(play);
            return;
        }
        self->gone.store(true, std::memory_order_release);
    }

    // --- the controlling thread ---

    void connect() {
        if (client && gone.load(std::memory_order_acquire)) disconnect();
        if (client) return;
        jack_client_t* opened = openClient(options);
        client = opened;
        gone.store(false, std::memory_order_release);
        cutShort.store(false, std::memory_order_release);
        try {
            sampleRate = int(jack_get_sample_rate(client));
            target =
                std::make_unique<JackMidiTarget>(sampleRate, kResetPauseUs * sampleRate / 1000000);
            lead = std::make_unique<EndLead>(sampleRate);
            lead->reset(int(jack_get_buffer_size(client)));
            renderer = std::make_unique<AudioRenderer>(handover, *notifier, *target, sampleRate, 1,
                                                       rate, *lead);
            renderer->setReady();
            for (int i = 0; i < 2; ++i) {
                ports[i] = jack_port_register(client, kPortNames[i], JACK_DEFAULT_MIDI_TYPE,
                                              JackPortIsOutput, 0);
                if (!ports[i]) throw Error(Error::Code::JackClientFailed).name(options.clientName);
            }
            jack_set_process_callback(client, process, this);
            jack_set_buffer_size_callback(client, bufferSize, this);
            jack_on_info_shutdown(client, shutDown, this);
            if (jack_activate(client) != 0)
                throw Error(Error::Code::JackClientFailed).name(options.clientName);
            active = true;
            connectPort(0, options.portA);
            connectPort(1, options.portB);
        } catch (...) {
            disconnect();
            throw;
        }
    }

    void connectPort(int index, const std::string& destination) {
        if (destination.empty()) return;
        jack_port_t* port = jack_port_by_name(client, destination.c_str());
        if (!port || !(jack_port_flags(port) & JackPortIsInput))
            throw Error(Error::Code::JackPortMissing).name(destination);
        const int result = jack_connect(client, jack_port_name(ports[index]), destination.c_str());
        if (result != 0 && result != EEXIST)
            throw Error(Error::Code::JackConnectFailed).name(destination);
    }

    // With no cycle running any more: what the scheduler held is let go of.
    void disconnect() {
        if (!client) return;
        if (active && !gone.load(std::memory_order_acquire)) jack_deactivate(client);
        jack_client_close(client);
        client = nullptr;
        active = false;
        ports[0] = ports[1] = nullptr;
        handover.dropCommands();
        if (renderer) renderer->restart();
        notifier->disarm();
        currentPlay.store(0, std::memory_order_release);
    }

    bool serverGone() const { return !client || gone.load(std::memory_order_acquire); }

    // Hands `command` to the process thread and waits until it has been taken.
    uint64_t send(EngineCommand command) {
        if (serverGone()) throw Error(Error::Code::JackServerGone);
        const uint64_t sequence = handover.post(command);
        if (sequence == 0) throw Error(Error::Code::AudioOutputNotResponding);
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        while (!handover.acknowledged(sequence)) {
            if (gone.load(std::memory_order_acquire)) throw Error(Error::Code::JackServerGone);
            if (std::chrono::steady_clock::now() > deadline)
                throw Error(Error::Code::AudioOutputNotResponding);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        return sequence;
    }

    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& playOptions) {
        if (!song) return false;
        connect();
        currentSong = song;
        EngineCommand command = startCommand(std::move(song), playOptions);
        command.play = notifier->arm(std::move(onEnded));
        currentPlay.store(command.play, std::memory_order_release);
        try {
            send(std::move(command));
        } catch (...) {
            notifier->disarm();
            throw;
        }
        return true;
    }

    void stop() {
        notifier->disarm();
        currentPlay.store(0, std::memory_order_release);
        currentSong.reset();
        if (serverGone()) return;
        try {
            send(EngineCommand{});
        } catch (const Error&) {
            // The server is gone: nothing sounds through it any more.
        }
    }

    bool seek(double seconds) {
        const std::shared_ptr<const MidiSong> song = currentSong;
        if (!song || !playing()) return false;
        try {
            return renderer->seekAccepted(send(seekCommand(song, seconds)));
        } catch (const Error&) {
            return false;
        }
    }

    bool playing() const { return !serverGone() && handover.read().playing; }

    MidiOutOptions options;
    std::vector<float> left, right;  // the scheduler's sound, which is silence here
    AudioHandover handover;
    std::unique_ptr<EndNotifier> notifier;

    // Made with each client, before it is activated.
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    bool active = false;
    int sampleRate = 48000;
    std::unique_ptr<JackMidiTarget> target;
    std::unique_ptr<EndLead> lead;
    std::unique_ptr<AudioRenderer> renderer;

    std::atomic<double> rate{1.0};
    std::atomic<double> volume{1.0};
    std::atomic<bool> gone{false};
    std::atomic<bool> cutShort{false};            // a play was under way when the server went
    std::atomic<uint64_t> currentPlay{0};         // the play whose end a shutdown reports
    std::shared_ptr<const MidiSong> currentSong;  // for seeks
};

MidiOutEngine::MidiOutEngine(MidiOutOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

MidiOutEngine::~MidiOutEngine() = default;

void MidiOutEngine::waitUntilReady() {
    impl_->connect();
}

bool MidiOutEngine::start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
                          const PlayOptions& options) {
    return impl_->start(std::move(song), std::move(onEnded), options);
}

void MidiOutEngine::stop() {
    impl_->stop();
}

bool MidiOutEngine::seek(double seconds) {
    return impl_->seek(seconds);
}

uint64_t MidiOutEngine::seekCount() const {
    return impl_->handover.read().seekCount;
}

bool MidiOutEngine::playing() const {
    return impl_->playing();
}

bool MidiOutEngine::sounding() const {
    return !impl_->serverGone() && impl_->handover.read().active;
}

double MidiOutEngine::position() const {
    return heardSeconds(impl_->handover.read(), 0, impl_->sampleRate);
}

void MidiOutEngine::setRate(double rate) {
    impl_->rate.store(clampRate(rate), std::memory_order_release);
}

double MidiOutEngine::rate() const {
    return impl_->rate.load(std::memory_order_acquire);
}

void MidiOutEngine::setVolume(double volume) {
    impl_->volume.store(std::clamp(volume, 0.0, 1.0), std::memory_order_release);
}

double MidiOutEngine::volume() const {
    return impl_->volume.load(std::memory_order_acquire);
}

bool MidiOutEngine::serverGone() const {
    return impl_->serverGone();
}

std::optional<Error> MidiOutEngine::takeFailure() {
    if (!impl_->cutShort.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
    return Error(Error::Code::JackServerGone);
}

int MidiOutEngine::sampleRate() const {
    return impl_->sampleRate;
}

const MidiOutOptions& MidiOutEngine::options() const {
    return impl_->options;
}

}  // namespace qvt
