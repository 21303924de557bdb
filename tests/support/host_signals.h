// A host thread's own SIGFPE, for the tests that check the filter leaves it alone (x86 Linux): the
// thread points host_recovery at its jump buffer, divides by zero and lands back there; every
// signal is counted. A SIGFPE on a thread without a buffer aborts.
#pragma once

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>

inline thread_local sigjmp_buf* host_recovery = nullptr;
inline std::atomic<long> host_signals{0};

extern "C" inline void host_fpe_handler(int)
{
    host_signals.fetch_add(1);
    if (host_recovery != nullptr) siglongjmp(*host_recovery, 1);
    std::abort();
}

// In assembly: a division by zero written in C++ would be undefined, not a trap.
inline int divide_by(int divisor)
{
    int quotient = 7;
    int remainder = 0;
    asm volatile("cltd\n\tidivl %2" : "+a"(quotient), "=&d"(remainder) : "r"(divisor) : "cc");
    return quotient;
}

// Installs host_fpe_handler for SIGFPE; previous gets the handler it replaces.
inline bool install_host_fpe_handler(struct sigaction* previous)
{
    struct sigaction action {};
    action.sa_handler = host_fpe_handler;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGFPE, &action, previous) == 0;
}
