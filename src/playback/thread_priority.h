#pragma once

#include <sys/types.h>

#include <string>

namespace qvt {

// What a thread got when it asked to be scheduled ahead of ordinary work.
enum class ThreadScheduling {
    Normal,        // as every other thread: nothing was granted
    HighPriority,  // a raised nice level, from RealtimeKit
    Realtime,      // a real-time policy, directly or from RealtimeKit
};

// "normal", "high priority", "realtime".
const char* schedulingName(ThreadScheduling scheduling);

struct PriorityRequest {
    int realtimePriority = 4;  // SCHED_FIFO priority, below the sound server's own (5 by default)
    int niceLevel = -11;       // what is asked for when real-time is refused
    // The bus RealtimeKit is asked on: empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS, or its
    // usual socket).
    std::string busAddress;
    // How long one call on the bus may take; a bus that lets one time out is asked nothing more.
    int callTimeoutMs = 500;
};

// Raises thread `tid` of this process (a kernel thread id): real-time scheduling directly where
// the system allows it (root, or a real-time limit such as the audio group's); otherwise
// RealtimeKit, the desktop's broker for it, is asked for real-time and failing that for a higher
// priority. Every real-time policy set carries SCHED_RESET_ON_FORK. Called from any thread of the
// process; blocks at most for the calls on the bus. Says nothing when nothing could be had.
ThreadScheduling raiseThreadPriority(pid_t tid, const PriorityRequest& request = {});

// The RealtimeKit part of raiseThreadPriority() alone. Before asking for real-time it lowers the
// process's RLIMIT_RTTIME to the broker's RTTimeUSecMax where it is higher, as the broker
// requires; the priority and nice level asked for are kept within its MaxRealtimePriority and
// MinNiceLevel. No bus, or no broker on it: Normal.
ThreadScheduling askRealtimeKit(pid_t tid, const PriorityRequest& request = {});

// What thread `tid` of this process has now, as the kernel says.
ThreadScheduling currentScheduling(pid_t tid);

}  // namespace qvt
