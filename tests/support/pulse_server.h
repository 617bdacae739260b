#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

// What a shell command prints on its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

inline bool havePulseAudio() {
    return commandOutput("command -v pulseaudio 2>/dev/null").find("pulseaudio") !=
               std::string::npos &&
           commandOutput("command -v pactl 2>/dev/null").find("pactl") != std::string::npos;
}

// A PulseAudio server in a scratch folder: only a socket of its own and a null sink. It is kept
// off the desktop's session bus, where the desktop's own server holds the name every server
// claims (org.PulseAudio1): a second server that reaches it exits at once.
class PrivateServer {
public:
    explicit PrivateServer(const std::string& folder) : folder_(folder) {
        std::ofstream(folder_ + "/server.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket()
            << "\nload-module module-null-sink sink_name=test rate=44100\nset-default-sink test\n";
        ::mkdir((folder_ + "/run").c_str(), 0700);
    }
    ~PrivateServer() { kill(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    std::string socket() const { return folder_ + "/native"; }
    std::string address() const { return "unix:" + socket(); }

    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string run = folder_ + "/run";
            setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
            setenv("HOME", folder_.c_str(), 1);
            // No session bus, and none found through the display either.
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            unsetenv("DISPLAY");
            const std::string config = folder_ + "/server.pa";
            const std::string log = "--log-target=file:" + folder_ + "/server.log";
            execlp("pulseaudio", "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", log.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid_ < 0) return false;
        // A guard against hanging, not a timing check.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (commandOutput("pactl --server=" + address() + " info 2>/dev/null")
                    .find("Server Name") != std::string::npos)
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "it exited: " + lastLogLine();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        failure_ = "it did not answer within 10 s: " + lastLogLine();
        return false;
    }
    // Why start() failed, for the skip's reason: the server's last word.
    const std::string& failure() const { return failure_; }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::unlink(socket().c_str());
    }

private:
    std::string lastLogLine() const {
        std::ifstream log(folder_ + "/server.log");
        std::string line, last;
        while (std::getline(log, line))
            if (!line.empty()) last = line;
        return last.empty() ? "nothing in its log" : last;
    }

    std::string folder_;
    pid_t pid_ = -1;
    std::string failure_;
};

// Sets PULSE_SERVER, which libpulse reads when an output connects to the default server, and
// puts it back.
class ServerVariable {
public:
    explicit ServerVariable(const std::string& address) {
        const char* old = std::getenv("PULSE_SERVER");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerVariable() {
        if (had_)
            setenv("PULSE_SERVER", saved_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    ServerVariable(const ServerVariable&) = delete;
    ServerVariable& operator=(const ServerVariable&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};
