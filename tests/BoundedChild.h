// BoundedChild.h -- runs a piece of a test in a child process with a memory limit and a time
// bound, so a crash, an abort, a hang or a blow-up fails that test instead of ending the suite.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Sanitizers.h"

// How a bounded child ended.
struct ChildOutcome {
    bool exited = false;  // by _exit, with code
    int code = -1;
    int signal = 0;  // the signal that ended it, when it did not exit
    bool timedOut = false;
    long peakKilobytes = 0;  // the child's largest resident size

    bool Succeeded() const { return exited && code == 0; }
    std::string Describe() const {
        if (timedOut) return "ran past its time bound";
        if (exited) return "exited with " + std::to_string(code);
        return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
};

// The address space a child may take in the sanitizer build is unlimited: its shadow
// memory alone is larger than any limit worth setting.
inline void LimitAddressSpace(std::uint64_t bytes) {
    if (!kResidentMemoryIsMeaningful || bytes == 0) return;
    rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_AS, &limit);
}

// Limits the address space to what this process maps now and extra bytes more: a budget for
// the work to come, whatever the libraries already loaded have reserved.
inline void LimitAddressSpaceAbove(std::uint64_t extra) {
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages) LimitAddressSpace(std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE)) + extra);
}

// Waits for the child, killing it once seconds have passed.
inline ChildOutcome WaitBounded(pid_t pid, double seconds) {
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    rusage usage = {};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.timedOut = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.peakKilobytes = usage.ru_maxrss;
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

// Runs body in a forked child whose address space is limited to addressLimit bytes (0: no
// limit); the child exits with body's result. Only for code that needs no window: the child
// shares the parent's X connection.
inline ChildOutcome RunBounded(const std::function<int()>& body, std::uint64_t addressLimit, double seconds) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        LimitAddressSpace(addressLimit);
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    if (pid < 0) return ChildOutcome{};
    return WaitBounded(pid, seconds);
}

// The variable a test run by RunTestBounded finds set, holding the value handed in.
constexpr const char* kBoundedChildVariable = "GAME_BOUNDED_CHILD";

inline const char* BoundedChildArgument() { return std::getenv(kBoundedChildVariable); }

// Runs one test of this program in a fresh process (which opens its own window when it needs
// one) under the same bounds; the child's test finds its argument in BoundedChildArgument().
inline ChildOutcome RunTestBounded(const std::string& testName, const std::string& argument,
                                   std::uint64_t addressLimit, double seconds) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        LimitAddressSpace(addressLimit);
        setenv(kBoundedChildVariable, argument.c_str(), 1);
        const std::string filter = "--gtest_filter=" + testName;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return ChildOutcome{};
    return WaitBounded(pid, seconds);
}
