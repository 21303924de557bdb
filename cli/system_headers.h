// The operating system's own headers that the command-line host uses beyond the standard library:
// sched.h on Linux (the processor affinity), windows.h on Windows, lean and without its min and
// max macros.
#pragma once

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
