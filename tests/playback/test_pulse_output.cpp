// The PulseAudio output against a private server of our own with a null sink: the stream is named
// as the program, and when the server goes away Play reports it and a later Play, once the server
// is back, works again. Skipped where no server can be started or no SoundFont is installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "fluid_target.h"
#include "media_player.h"
#include "midi_bytes.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_device.h"

namespace {

using namespace qvt::test;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

// A PulseAudio server in a scratch folder: only a socket of its own and a null sink.
class PrivateServer {
public:
    explicit PrivateServer(const std::string& folder) : folder_(folder) {
        std::ofstream(folder_ + "/server.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket()
            << "\nload-module module-null-sink sink_name=test rate=44100\nset-default-sink test\n";
        ::mkdir((folder_ + "/run").c_str(), 0700);
    }
    ~PrivateServer() { kill(); }

    std::string socket() const { return folder_ + "/native"; }
    std::string address() const { return "unix:" + socket(); }

    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string run = folder_ + "/run";
            setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
            setenv("HOME", folder_.c_str(), 1);
            const std::string config = folder_ + "/server.pa";
            const std::string log = "--log-target=file:" + folder_ + "/server.log";
            execlp("pulseaudio", "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", log.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid_ < 0) return false;
        // A guard against hanging, not a timing check.
        const QDeadlineTimer guard(10000);
        while (!guard.hasExpired()) {
            if (run("pactl --server=" + address() + " info 2>/dev/null").find("Server Name") !=
                std::string::npos)
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            QThread::msleep(50);
        }
        return false;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::unlink(socket().c_str());
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
};

bool havePulseAudio() {
    return run("command -v pulseaudio 2>/dev/null").find("pulseaudio") != std::string::npos &&
           run("command -v pactl 2>/dev/null").find("pactl") != std::string::npos;
}

TEST(PulseOutput, NamedStreamAndPlayAgainOnceTheServerIsBack) {
    if (!haveSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    if (!havePulseAudio()) GTEST_SKIP() << "no PulseAudio server installed (pulseaudio)";
    static int argc = 1;
    static char name[] = "test_pulse_output";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    ScratchDir scratch;
    PrivateServer server(scratch.path());
    if (!server.start()) GTEST_SKIP() << "a private PulseAudio server could not be started";
    // Read by libpulse when the output connects; no other thread of this test reads it.
    const char* oldServer = std::getenv("PULSE_SERVER");
    const std::string savedServer = oldServer ? oldServer : "";
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    struct Restore {
        const char* old;
        std::string saved;
        ~Restore() {
            if (old)
                setenv("PULSE_SERVER", saved.c_str(), 1);
            else
                unsetenv("PULSE_SERVER");
        }
    } restore{oldServer, savedServer};

    const std::string song =
        scratch.write("song.mid", smf(0, 600,
                                      {cat({tempo(0, 600000), noteOn(0, 0, 60, 100),
                                            noteOff(30000, 0, 60), endOfTrack(0)})}));
    qvt::EngineOptions options;
    options.driver = "pulseaudio";
    qvt::SynthEngine engine(options);
    qvt::SynthDevice device(engine);
    TMediaPlayer player(device);
    player.FileName = QString::fromStdString(song);
    player.Open();
    EXPECT_EQ(engine.outputName(), "pulseaudio");
    player.Play();
    EXPECT_EQ(player.Mode(), TMediaPlayer::TMPModes::mpPlaying);

    const std::string streams = run("pactl --server=" + server.address() + " list sink-inputs");
    for (const char* property :
         {"application.name = \"QVT Player\"", "application.icon_name = \"qvtplayer\"",
          "media.role = \"music\"", "media.name = \"MIDI song playback\""})
        EXPECT_NE(streams.find(property), std::string::npos) << property << " in\n" << streams;

    // The server dies while the song plays: the next Play says so, and nothing hangs.
    server.kill();
    try {
        player.Play();
        ADD_FAILURE() << "played with no sound server";
    } catch (const qvt::Error& e) {
        // The output has stopped, or does not answer, or the server cannot be reached.
        using Code = qvt::Error::Code;
        const Code said[] = {Code::AudioOutputStopped, Code::AudioOutputNotResponding,
                             Code::NoAudioOutput, Code::SoundServerUnreachable,
                             Code::SoundServerNoStream};
        EXPECT_NE(std::find(std::begin(said), std::end(said), e.code()), std::end(said))
            << e.what();
    }
    EXPECT_NE(player.Mode(), TMediaPlayer::TMPModes::mpPlaying);
    // Still gone: the same again.
    EXPECT_THROW(player.Play(), qvt::Error);
    player.Stop();

    // Back again: the output is opened anew and the song plays.
    ASSERT_TRUE(server.start());
    player.Play();
    EXPECT_EQ(player.Mode(), TMediaPlayer::TMPModes::mpPlaying);
    const QDeadlineTimer guard(10000);  // a guard against hanging, not a timing check
    while (engine.position() <= 0 && !guard.hasExpired()) QThread::msleep(5);
    EXPECT_GT(engine.position(), 0.0);
    player.Stop();
    player.Close();
}

}  // namespace
