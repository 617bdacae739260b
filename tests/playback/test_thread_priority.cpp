// Raising the audio thread: RealtimeKit is asked on a private bus of our own, where a stand-in for
// it answers as each case needs; and with no bus, or nothing on it, the thread is simply left as
// it is. Skipped where no D-Bus daemon is installed (the cases that need one).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "thread_priority.h"

namespace {

const char* const kName = "org.freedesktop.RealtimeKit1";
const char* const kPath = "/org/freedesktop/RealtimeKit1";

bool canConnect(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A message bus of our own on a socket in a scratch folder, open to everyone.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder) : socket_(folder + "/bus") {
        config_ = folder + "/bus.conf";
        std::ofstream(config_)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>custom</type><listen>unix:path="
            << socket_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string address() const { return "unix:path=" + socket_; }

    bool start() {
        // Its complaints (it may not raise its file limit, say) go to a log of its own.
        const std::string log = socket_ + ".log";
        const std::string config = "--config-file=" + config_;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) dup2(fd, STDERR_FILENO);
            execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                   (char*)nullptr);
            _exit(127);
        }
        if (pid_ < 0) return false;
        // A guard against hanging, not a timing check.
        for (int i = 0; i < 200; ++i) {
            if (canConnect(socket_)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string socket_;
    std::string config_;
    pid_t pid_ = -1;
};

// Stands in for RealtimeKit on the private bus: answers its properties, and grants, refuses or
// never answers its two requests, noting each one with the process's RLIMIT_RTTIME at the time.
class FakeBroker {
public:
    struct Behaviour {
        int32_t maxRealtimePriority = 20;
        int32_t minNiceLevel = -15;
        int64_t rtTimeUSecMax = 200000;
        bool grantRealtime = true;
        bool grantHighPriority = true;
        bool answerRealtime = true;  // false: the real-time request is never answered
    };
    struct Call {
        std::string method;
        uint64_t thread = 0;
        int64_t value = 0;             // the priority or nice level asked for
        rlim_t realtimeTimeLimit = 0;  // the hard RLIMIT_RTTIME when it came
    };

    FakeBroker(const std::string& address, Behaviour behaviour) : behaviour_(behaviour) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
            sd_bus_add_object(bus_, nullptr, kPath, &FakeBroker::handle, this) < 0 ||
            sd_bus_request_name(bus_, kName, 0) < 0)
            return;
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 20000);
            }
        });
    }
    ~FakeBroker() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (sd_bus_message* m : unanswered_) sd_bus_message_unref(m);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    bool ready() const { return ready_; }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static int handle(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeBroker*>(data);
        const Behaviour& b = self->behaviour_;
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return -EINVAL;
            const std::string name = property;
            if (name == "MaxRealtimePriority")
                return sd_bus_reply_method_return(m, "v", "i", b.maxRealtimePriority);
            if (name == "MinNiceLevel")
                return sd_bus_reply_method_return(m, "v", "i", b.minNiceLevel);
            if (name == "RTTimeUSecMax")
                return sd_bus_reply_method_return(m, "v", "x", b.rtTimeUSecMax);
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, "%s", property);
        }
        const bool realtime = sd_bus_message_is_method_call(m, kName, "MakeThreadRealtime");
        const bool high = sd_bus_message_is_method_call(m, kName, "MakeThreadHighPriority");
        if (!realtime && !high) return 0;
        Call call;
        call.method = realtime ? "MakeThreadRealtime" : "MakeThreadHighPriority";
        if (realtime) {
            uint32_t priority = 0;
            if (sd_bus_message_read(m, "tu", &call.thread, &priority) < 0) return -EINVAL;
            call.value = priority;
        } else {
            int32_t nice = 0;
            if (sd_bus_message_read(m, "ti", &call.thread, &nice) < 0) return -EINVAL;
            call.value = nice;
        }
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        call.realtimeTimeLimit = limit.rlim_max;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.push_back(call);
        }
        if (realtime && !b.answerRealtime) {
            self->unanswered_.push_back(sd_bus_message_ref(m));
            return 1;
        }
        if (realtime ? b.grantRealtime : b.grantHighPriority)
            return sd_bus_reply_method_return(m, "");
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "refused");
    }

    Behaviour behaviour_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<sd_bus_message*> unanswered_;  // the fake's thread only
};

bool haveDbusDaemon() {
    return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

// Whether this process may make a thread real-time by itself (root, or a real-time limit).
bool mayBeRealtimeDirectly() {
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    return allowed;
}

using qvt::ThreadScheduling;

TEST(ThreadPriority, NamesWhatWasObtained) {
    EXPECT_STREQ(qvt::schedulingName(ThreadScheduling::Realtime), "realtime");
    EXPECT_STREQ(qvt::schedulingName(ThreadScheduling::HighPriority), "high priority");
    EXPECT_STREQ(qvt::schedulingName(ThreadScheduling::Normal), "normal");
}

TEST(ThreadPriority, NoBusLeavesTheThreadAndTheProcessAsTheyAre) {
    ScratchDir scratch;
    qvt::PriorityRequest request;
    request.busAddress = "unix:path=" + scratch.file("no-bus-here");
    const pid_t tid = gettid();
    const ThreadScheduling before = qvt::currentScheduling(tid);
    rlimit limitBefore{}, limitAfter{};
    getrlimit(RLIMIT_RTTIME, &limitBefore);
    EXPECT_EQ(qvt::askRealtimeKit(tid, request), ThreadScheduling::Normal);
    if (!mayBeRealtimeDirectly()) {
        EXPECT_EQ(qvt::raiseThreadPriority(tid, request), ThreadScheduling::Normal);
    }
    EXPECT_EQ(qvt::currentScheduling(tid), before);
    getrlimit(RLIMIT_RTTIME, &limitAfter);
    EXPECT_EQ(limitAfter.rlim_cur, limitBefore.rlim_cur);
    EXPECT_EQ(limitAfter.rlim_max, limitBefore.rlim_max);
}

class RealtimeKit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDbusDaemon()) GTEST_SKIP() << "no D-Bus daemon installed (dbus)";
        bus_ = std::make_unique<PrivateBus>(scratch_.path());
        if (!bus_->start()) GTEST_SKIP() << "a private D-Bus daemon could not be started";
        request_.busAddress = bus_->address();
        request_.callTimeoutMs = 300;
    }

    ScratchDir scratch_;
    std::unique_ptr<PrivateBus> bus_;
    qvt::PriorityRequest request_;
};

TEST_F(RealtimeKit, NobodyOnTheBusLeavesTheThreadAsItIs) {
    EXPECT_EQ(qvt::askRealtimeKit(gettid(), request_), ThreadScheduling::Normal);
}

TEST_F(RealtimeKit, AsksForWhatItGrantsWithinItsLimits) {
    using Behaviour = FakeBroker::Behaviour;
    struct Expected {
        std::string method;
        int64_t value;
    };
    struct Case {
        const char* what;
        Behaviour behaviour;
        int priority, nice;
        ThreadScheduling outcome;
        std::vector<Expected> calls;
    };
    Behaviour refusesRealtime;
    refusesRealtime.grantRealtime = false;
    Behaviour lowCeiling;
    lowCeiling.maxRealtimePriority = 2;
    lowCeiling.minNiceLevel = -5;
    Behaviour noRealtimeOffered = lowCeiling;
    noRealtimeOffered.maxRealtimePriority = 0;
    Behaviour refusesAll = refusesRealtime;
    refusesAll.grantHighPriority = false;
    Behaviour silent;
    silent.answerRealtime = false;
    Behaviour noNiceOffered = refusesRealtime;
    noNiceOffered.minNiceLevel = 0;
    const std::vector<Case> cases = {
        {"grants real-time",
         Behaviour{},
         4,
         -11,
         ThreadScheduling::Realtime,
         {{"MakeThreadRealtime", 4}}},
        {"refuses real-time, grants a higher priority",
         refusesRealtime,
         4,
         -11,
         ThreadScheduling::HighPriority,
         {{"MakeThreadRealtime", 4}, {"MakeThreadHighPriority", -11}}},
        {"priority and nice level kept within its limits",
         lowCeiling,
         4,
         -11,
         ThreadScheduling::Realtime,
         {{"MakeThreadRealtime", 2}}},
        {"offers no real-time",
         noRealtimeOffered,
         4,
         -11,
         ThreadScheduling::HighPriority,
         {{"MakeThreadHighPriority", -5}}},
        {"refuses both",
         refusesAll,
         4,
         -11,
         ThreadScheduling::Normal,
         {{"MakeThreadRealtime", 4}, {"MakeThreadHighPriority", -11}}},
        {"offers no higher priority",
         noNiceOffered,
         4,
         -11,
         ThreadScheduling::Normal,
         {{"MakeThreadRealtime", 4}}},
        {"never answers: asked nothing more",
         silent,
         4,
         -11,
         ThreadScheduling::Normal,
         {{"MakeThreadRealtime", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBroker broker(bus_->address(), c.behaviour);
        ASSERT_TRUE(broker.ready());
        qvt::PriorityRequest request = request_;
        request.realtimePriority = c.priority;
        request.niceLevel = c.nice;
        const pid_t tid = gettid();
        EXPECT_EQ(qvt::askRealtimeKit(tid, request), c.outcome);
        const std::vector<FakeBroker::Call> calls = broker.calls();
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].method, c.calls[i].method);
            EXPECT_EQ(calls[i].value, c.calls[i].value) << calls[i].method;
            EXPECT_EQ(calls[i].thread, uint64_t(tid)) << calls[i].method;
            // Real-time only for a process whose runaway threads the kernel would stop in time.
            if (calls[i].method == "MakeThreadRealtime") {
                EXPECT_LE(calls[i].realtimeTimeLimit, rlim_t(c.behaviour.rtTimeUSecMax));
            }
        }
    }
}

// Where the system lets the process make its thread real-time itself, the broker is not bothered.
TEST_F(RealtimeKit, NotAskedWhenRealtimeMayBeHadDirectly) {
    if (!mayBeRealtimeDirectly()) GTEST_SKIP() << "this process may not use real-time scheduling";
    FakeBroker broker(bus_->address(), FakeBroker::Behaviour{});
    ASSERT_TRUE(broker.ready());
    pid_t tid = 0;
    ThreadScheduling got = ThreadScheduling::Normal, now = ThreadScheduling::Normal;
    int policy = 0;
    std::thread([&] {
        tid = gettid();
        got = qvt::raiseThreadPriority(tid, request_);
        now = qvt::currentScheduling(tid);
        policy = sched_getscheduler(0);
    }).join();
    EXPECT_EQ(got, ThreadScheduling::Realtime);
    EXPECT_EQ(now, ThreadScheduling::Realtime);
    EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
    EXPECT_TRUE(broker.calls().empty());
}

}  // namespace
