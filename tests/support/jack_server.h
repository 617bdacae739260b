#pragma once

// A JACK server of a test's own (the dummy backend: no sound card, cycles paced by the clock),
// under a name no other test or developer uses, and a recording client that writes down every
// MIDI message it receives with its frame on the server's clock.

#include <glob.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvt::test {

inline bool haveJackd() {
    return std::system("command -v jackd >/dev/null 2>&1") == 0;
}

class JackServer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kPeriod = 256;

    explicit JackServer(int period = kPeriod) : period_(period) {
        static std::atomic<int> count{0};
        name_ = "qvt-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    }
    ~JackServer() { kill(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }

    // Starts jackd and waits until a client can connect; false when it does not come up.
    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string rate = std::to_string(kRate), period = std::to_string(period_);
            if (std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr))
                execlp("jackd", "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(),
                       "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            jack_status_t status{};
            jack_client_t* probe =
                jack_client_open("qvt-probe", jack_options_t(JackNoStartServer | JackServerName),
                                 &status, name_.c_str());
            if (probe) {
                jack_client_close(probe);
                return true;
            }
        }
        return false;
    }

    // The server goes away, as when it is quit. Never killed outright unless it hangs: a
    // server that cannot leave keeps its place in JACK's registry of servers, which holds 8.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        // What the clients still open when it went leave behind: their semaphores.
        glob_t left{};
        if (glob(("/dev/shm/jack_sem.*_" + name_ + "_*").c_str(), 0, nullptr, &left) == 0)
            for (size_t i = 0; i < left.gl_pathc; ++i) unlink(left.gl_pathv[i]);
        globfree(&left);
    }

private:
    int period_;
    std::string name_;
    pid_t pid_ = -1;
};

struct Received {
    int64_t frame = 0;  // on the server's clock
    std::vector<uint8_t> bytes;
    // When the recorder's cycle took it, on the steady clock.
    std::chrono::steady_clock::time_point taken;
};

// A JACK client with MIDI input ports "in-a" and "in-b" that keeps what arrives.
class JackRecorder {
public:
    explicit JackRecorder(const std::string& server, const std::string& name = "recorder") {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (!client_) return;
        ports_[0] = jack_port_register(client_, "in-a", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_, "in-b", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        received_[0].reserve(100000);
        received_[1].reserve(100000);
        jack_set_process_callback(client_, process, this);
        jack_set_xrun_callback(
            client_, [](void* self) { return ++static_cast<JackRecorder*>(self)->xruns_, 0; },
            this);
        jack_activate(client_);
    }
    ~JackRecorder() {
        if (client_) jack_client_close(client_);
    }
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ok() const { return client_ && ports_[0] && ports_[1]; }
    std::string port(int index) const { return jack_port_name(ports_[index]); }

    // What port `index` received so far.
    std::vector<Received> received(int index) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_[index];
    }
    // Cycles the server ran late for (its clock then jumps), since the recorder was made.
    int xruns() const { return xruns_.load(); }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_[0].clear();
        received_[1].clear();
    }
    // Waits until port `index` has received at least `count` messages, for up to `seconds`.
    bool waitFor(int index, size_t count, double seconds = 5.0) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            if (received(index).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackRecorder*>(arg);
        const int64_t start = int64_t(jack_last_frame_time(self->client_));
        const auto taken = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(self->mutex_);
        for (int i = 0; i < 2; ++i) {
            void* buffer = jack_port_get_buffer(self->ports_[i], frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0) continue;
                self->received_[i].push_back(
                    {start + event.time,
                     std::vector<uint8_t>(event.buffer, event.buffer + event.size), taken});
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    mutable std::mutex mutex_;
    std::vector<Received> received_[2];
    std::atomic<int> xruns_{0};
};

}  // namespace qvt::test
