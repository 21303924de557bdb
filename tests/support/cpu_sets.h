// Runs a test body once for every vector set this machine runs, with the processor module's cap
// set to it, so that the state records the body makes choose that set's kernels. Failures name the
// set. The cap the test found comes back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"

template <typename Body>
void for_each_cpu_set(Body body)
{
    for (int32_t s = cpu_set_c; s <= cpu_machine_set(); ++s) {
        const cpu_set set = static_cast<cpu_set>(s);
        SCOPED_TRACE(std::string("kernel set ") + cpu_set_name(set));
        const cpu_set previous = cpu_set_cap(set);
        body(set);
        cpu_set_cap(previous);
    }
}
