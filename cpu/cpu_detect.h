// Processor detection: the level that selects a column of wavelet_ops, and the feature probes
// that run instructions under the operating system's exception handling.
#pragma once

#include <cstdint>

// Bits of probe_cpu_features().
enum cpu_feature : int32_t {
    cpu_feature_intel_sse = 1,        // vendor "GenuineIntel" and SSE
    cpu_feature_os_sse = 2,           // the operating system runs SSE instructions
    cpu_feature_simd_exceptions = 4,  // SIMD floating-point exceptions arrive as such
    cpu_feature_mmx = 8,
};

// 0: no CPUID or no SSE; 1: SSE without SSE3; 2: SSE and SSE3.
int32_t detect_cpu_level();

// Whether this processor runs the instructions the build itself was compiled for. The 32-bit build
// does all its float arithmetic with SSE2, so a processor with SSE but without SSE2 must not filter
// even though its level is 1.
bool cpu_runs_build_baseline();

// The feature bits above. Never lets an exception escape; MXCSR is the same afterwards.
int32_t probe_cpu_features();

// The level from the CPUID answers (has_cpuid false when the ID flag cannot be toggled).
int32_t cpu_level_from_cpuid(bool has_cpuid, uint32_t leaf1_ecx, uint32_t leaf1_edx);

// The start-up level: the detected level, or 0 when the feature probe (run only for levels 1 and
// 2) finds that the operating system does not run SSE instructions.
int32_t start_up_cpu_level(int32_t detected_level, int32_t (*probe)());

// True when CPUID exists and leaf 1 reports SSE2 (EDX bit 26).
bool sse2_from_cpuid(bool has_cpuid, uint32_t leaf1_edx);

// True when the vendor registers of CPUID leaf 0 (EBX, EDX, ECX in that order) spell
// "GenuineIntel".
bool cpu_vendor_is_intel(uint32_t ebx, uint32_t edx, uint32_t ecx);
