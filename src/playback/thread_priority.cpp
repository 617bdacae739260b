/*
 * Puts a thread ahead of ordinary work, strongest means first: a direct switch to SCHED_FIFO, then
 * real-time through RealtimeKit over D-Bus, then a raised nice level from the same broker. Each
 * step is tried only when the one before did not succeed, and the result names the one that did.
 * One Broker serves the whole exchange and remembers when the other side stopped answering, so
 * that later requests return at once.
 */
#include "thread_priority.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qvt {

namespace {

const char* const kService = "org.freedesktop.RealtimeKit1";
const char* const kObject = "/org/freedesktop/RealtimeKit1";
const char* const kInterface = "org.freedesktop.RealtimeKit1";
const char* const kSystemBus = "unix:path=/run/dbus/system_bus_socket";

// Returns false where the process may not set real-time itself (EPERM); the caller then turns to
// the broker. The reset flag keeps threads and processes the thread creates from inheriting the
// policy.
bool setRealtime(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// A private connection to the bus, every call on it bounded by the request's timeout. Once a
// call has timed out, or the broker is not there at all, the rest is not asked.
class Broker {
public:
    explicit Broker(const PriorityRequest& request) {
        std::string address = request.busAddress;
        if (address.empty()) {
            // Null in a set-user-ID program, where the environment is not to choose the bus; an
            // empty value falls back to the usual socket too.
            const char* fromEnvironment = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
            address = fromEnvironment && *fromEnvironment ? fromEnvironment : kSystemBus;
        }
        // Built by hand rather than opened as the system bus, so that the timeout also covers
        // the greeting every connection begins with.
        if (sd_bus_new(&bus_) < 0) return;
        // sd-bus counts the timeout in microseconds: 500 ms becomes 500000. After a failure at any
        // step bus_ is null again, which usable() reports.
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_set_method_call_timeout(
                bus_, uint64_t(std::max(1, request.callTimeoutMs)) * 1000) < 0 ||
            sd_bus_start(bus_) < 0) {
            sd_bus_unref(bus_);
            bus_ = nullptr;
        }
    }
    ~Broker() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool usable() const { return bus_ && !gone_; }

    // `type` must be the D-Bus code for T ('i' for int32_t, 'x' for int64_t), since sd-bus writes
    // through the untyped pointer.
    template <typename T>
    bool property(const char* name, char type, T* value) {
        if (!usable()) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_get_property_trivial(bus_, kService, kObject, kInterface, name, &error,
                                                  type, value);
        note(r, error);
        return r >= 0;
    }

    // The arguments travel as varargs, so `signature` must name a 64-bit type and then a 32-bit
    // one, as "tu" and "ti" do.
    bool call(const char* method, const char* signature, uint64_t tid, int32_t value) {
        if (!usable()) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, kService, kObject, kInterface, method, &error,
                                         nullptr, signature, tid, value);
        note(r, error);
        return r >= 0;
    }

private:
    // Sets gone_ only for errors that mean nobody answers. A plain refusal leaves the broker
    // usable, so a nice level can still be asked for after real-time was denied.
    void note(int r, sd_bus_error& error) {
        if (r < 0 && (r == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
                      sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                      sd_bus_error_has_name(&error, SD_BUS_ERROR_DISCONNECTED) || r == -ENOTCONN ||
                      r == -ECONNRESET))
            gone_ = true;
        sd_bus_error_free(&error);
    }

    sd_bus* bus_ = nullptr;
    bool gone_ = false;
};

// The broker grants real-time only to a process whose RLIMIT_RTTIME is no higher than its own
// limit, so that a runaway thread is stopped by the kernel.
bool limitRealtimeTime(int64_t maxUsec) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) < 0) return false;
    const rlim_t most = rlim_t(maxUsec);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    // Without privilege a hard limit cannot be raised again, so this lasts for the process. If the
    // broker says 200000, unlimited values both become 200000, while a soft limit of 100000 stays.
    limit.rlim_max = most;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) limit.rlim_cur = most;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

}  // namespace

const char* schedulingName(ThreadScheduling scheduling) {
    switch (scheduling) {
        case ThreadScheduling::Realtime:
            return "realtime";
        case ThreadScheduling::HighPriority:
            return "high priority";
        case ThreadScheduling::Normal:
            break;
    }
    return "normal";
}

ThreadScheduling askRealtimeKit(pid_t tid, const PriorityRequest& request) {
    Broker broker(request);
    if (!broker.usable()) return ThreadScheduling::Normal;

    int32_t maxPriority = 0;
    int64_t maxRealtimeUsec = 0;
    if (broker.property("MaxRealtimePriority", 'i', &maxPriority) && maxPriority > 0 &&
        broker.property("RTTimeUSecMax", 'x', &maxRealtimeUsec) && maxRealtimeUsec > 0 &&
        limitRealtimeTime(maxRealtimeUsec)) {
        // The maximum was checked to be positive, which keeps the clamp's bounds in order. A
        // request of 4 stays 4 under a maximum of 20 and becomes 3 under 3.
        const int32_t priority = std::clamp<int32_t>(request.realtimePriority, 1, maxPriority);
        if (broker.call("MakeThreadRealtime", "tu", uint64_t(tid), priority))
            return ThreadScheduling::Realtime;
    }

    int32_t minNice = 0;
    if (request.niceLevel < 0 && broker.property("MinNiceLevel", 'i', &minNice)) {
        // Lower is stronger, so the larger value wins: -11 against a minimum of -15 stays -11,
        // against -5 it becomes -5.
        const int32_t nice = std::max<int32_t>(request.niceLevel, minNice);
        if (nice < 0 && broker.call("MakeThreadHighPriority", "ti", uint64_t(tid), nice))
            return ThreadScheduling::HighPriority;
    }
    return ThreadScheduling::Normal;
}

ThreadScheduling raiseThreadPriority(pid_t tid, const PriorityRequest& request) {
    if (request.realtimePriority > 0 && setRealtime(tid, request.realtimePriority))
        return ThreadScheduling::Realtime;
    return askRealtimeKit(tid, request);
}

ThreadScheduling currentScheduling(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    if (policy >= 0) {
        const int base = policy & ~SCHED_RESET_ON_FORK;
        if (base == SCHED_FIFO || base == SCHED_RR) return ThreadScheduling::Realtime;
    }
    // -1 is both a valid nice level and the error return, so only errno, cleared first, tells them
    // apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0 && nice < 0) return ThreadScheduling::HighPriority;
    return ThreadScheduling::Normal;
}

}  // namespace qvt
