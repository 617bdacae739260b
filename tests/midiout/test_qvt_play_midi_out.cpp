// qvt play --midi-out and qvt ports through a JACK server of the test's own, as the user meets
// them: what a module receives when qvt is told to go (SIGTERM), and the line each error gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_bytes.h"
#include "jack_server.h"
#include "scratch_dir.h"
#include "song_fixtures.h"

namespace {

using namespace qvt::test;

// qvt with `args`, on `server`, its output going to `out` and `err`.
class Qvt {
public:
    Qvt(const std::vector<std::string>& args, const std::string& server, const ScratchDir& dir)
        : out_(dir.file("out.txt")), err_(dir.file("err.txt")) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
            setenv("LANG", "C", 1);
            unsetenv("LC_ALL");
            unsetenv("QVT_MIDI_OUT");
            std::vector<char*> argv{const_cast<char*>(QVT_CLI_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QVT_CLI_PATH, argv.data());
            _exit(127);
        }
    }
    ~Qvt() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int s) const { kill(pid_, s); }
    // The exit status (128 + the signal for one that qvt caught), or -1 after 10 s.
    int wait() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string out_, err_;
    pid_t pid_ = -1;
};

bool endsWithPanic(const std::vector<Received>& got) {
    if (got.size() < 48) return false;
    const size_t from = got.size() - 48;
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 3; ++i) {
            const uint8_t controller = i == 0 ? 64 : i == 1 ? 123 : 120;
            if (got[from + size_t(ch * 3 + i)].bytes !=
                std::vector<uint8_t>{uint8_t(0xB0 | ch), controller, 0})
                return false;
        }
    return true;
}

class QvtMidiOut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveJackd()) GTEST_SKIP() << "jackd is not installed (Debian's jackd2)";
        ASSERT_TRUE(server.start()) << "jackd -d dummy did not come up";
        recorder = std::make_unique<JackRecorder>(server.name());
        ASSERT_TRUE(recorder->ok());
        const Bytes song =
            smf(0, 1000,
                {cat({tempoOneTickPerMs(), noteOn(0, 0, 60, 100), controlChange(0, 0, 64, 127),
                      noteOff(8000, 0, 60), endOfTrack()})});
        archive = dir.write("songs.qvt", archiveOf({song, song}));
        target = "jack:" + recorder->port(0) + "," + recorder->port(1);
    }

    ScratchDir dir;
    JackServer server;
    std::unique_ptr<JackRecorder> recorder;
    std::string archive;
    std::string target;
};

TEST_F(QvtMidiOut, SigtermAndSigintLeaveNothingSoundingOnEitherPort) {
    for (int s : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(s));
        recorder->clear();
        Qvt qvt({"play", "--midi-out", target, archive, "1"}, server.name(), dir);
        ASSERT_TRUE(recorder->waitFor(0, 3)) << qvt.err();  // the reset, the note, the pedal
        qvt.signal(s);
        EXPECT_EQ(qvt.wait(), 128 + s) << qvt.err();
        EXPECT_TRUE(endsWithPanic(recorder->received(0)));
        EXPECT_TRUE(endsWithPanic(recorder->received(1)));
    }
}

TEST_F(QvtMidiOut, EachErrorHasItsLine) {
    struct Case {
        std::vector<std::string> args;
        std::string server;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"play", "--midi-out", "jack", archive},
         server.name() + "-none",
         1,
         "qvt: cannot reach the JACK server (is it running?)\n"},
        {{"play", "--midi-out", "jack:nobody:in", archive},
         server.name(),
         1,
         "qvt: there is no JACK MIDI input port nobody:in\n"},
        {{"ports"},
         server.name() + "-none",
         1,
         "qvt: cannot reach the JACK server (is it running?)\n"},
    };
    for (const Case& c : cases) {
        Qvt qvt(c.args, c.server, dir);
        EXPECT_EQ(qvt.wait(), c.status) << c.args[0];
        EXPECT_EQ(qvt.err(), c.line) << c.args[0];
    }
    for (const char* bad : {"--midi-out=alsa", "--reset=gx"}) {
        Qvt qvt({"play", "--midi-out=jack", bad, archive}, server.name(), dir);
        EXPECT_EQ(qvt.wait(), 2) << bad;
        EXPECT_NE(qvt.err().find(std::string(bad).find("reset") != std::string::npos
                                     ? "unknown reset 'gx' (auto, gm, gs, xg or none)"
                                     : "unknown MIDI output 'alsa'"),
                  std::string::npos)
            << qvt.err();
    }
    Qvt ports({"ports"}, server.name(), dir);
    EXPECT_EQ(ports.wait(), 0);
    EXPECT_EQ(ports.out(), recorder->port(0) + "\n" + recorder->port(1) + "\n");
}

TEST_F(QvtMidiOut, ServerGoneMidSongEndsPlayWithItsLine) {
    Qvt qvt({"play", "--midi-out", target, "--continuous", archive}, server.name(), dir);
    ASSERT_TRUE(recorder->waitFor(0, 3)) << qvt.err();
    recorder.reset();
    server.kill();
    EXPECT_EQ(qvt.wait(), 1);
    EXPECT_NE(qvt.err().find("qvt: the JACK server has gone away\n"), std::string::npos)
        << qvt.err();
}

}  // namespace
