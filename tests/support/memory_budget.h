#pragma once

// Runs code in a child process whose address space may grow by at most a given budget beyond what
// it holds when it starts: what a piece of code costs in memory, including every temporary, shows
// as a failed allocation rather than as a number to compare.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>

namespace qvt::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Exit status of runWithMemoryBudget's child when an allocation failed.
constexpr int kOutOfMemory = 99;

// Limits the calling process's address space to what it maps now plus `budget` bytes. Sanitizers
// reserve terabytes of address space up front: under them nothing is limited.
inline void limitAddressSpaceGrowth(size_t budget) {
    if (kSanitized) return;
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + budget;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
}

// Runs body in a forked child limited as above and returns body's result as the child's exit
// status: kOutOfMemory when an allocation failed, 128 + signal when the child was killed.
inline int runWithMemoryBudget(size_t budget, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        limitAddressSpaceGrowth(budget);
        int code = 0;
        try {
            code = body();
        } catch (const std::bad_alloc&) {
            code = kOutOfMemory;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qvt::test
