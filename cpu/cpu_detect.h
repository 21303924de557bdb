// Processor detection: the level that selects a column of wavelet_ops and the feature bits, from
// the processor's and the operating system's own answers (CPUID, XGETBV) everywhere, and on
// Windows also from the exception probes, which the AviUtl plug-in's start-up runs.
#pragma once

#include <cstdint>

// Feature bits.
enum cpu_feature : int32_t {
    cpu_feature_intel_sse = 1,        // vendor "GenuineIntel" and SSE
    cpu_feature_os_sse = 2,           // the operating system runs SSE instructions
    cpu_feature_simd_exceptions = 4,  // SIMD floating-point exceptions arrive as such (probes only)
    cpu_feature_mmx = 8,
};

// 0: no CPUID or no SSE; 1: SSE without SSE3; 2: SSE and SSE3.
int32_t detect_cpu_level();

// Whether this processor runs the instructions the build itself was compiled for. The 32-bit build
// does all its float arithmetic with SSE2, so a processor with SSE but without SSE2 must not filter
// even though its level is 1.
bool cpu_runs_build_baseline();

// The feature bits from CPUID and XGETBV, asked once per process (later calls give the first
// answer). Runs nothing that may fault and installs no handler, so any thread of any host may ask
// at any time. SIMD exceptions cannot be asked for this way: that bit stays clear.
int32_t query_cpu_features();

// The same bits from the answers: CPUID leaf 0's vendor registers, leaf 1's ECX and EDX, and
// XCR0's low half (read only where leaf 1 reports OSXSAVE; pass 0 otherwise).
int32_t cpu_features_from_cpuid(uint32_t vendor_ebx, uint32_t vendor_edx, uint32_t vendor_ecx, uint32_t leaf1_ecx,
                                uint32_t leaf1_edx, uint32_t xcr0);

// The level a record starts with: start_up_cpu_level(detect_cpu_level(), ...) with the feature bits
// from query_cpu_features, worked out once per process; in a process where
// cpu_start_up_with_exception_probes was called, with probe_cpu_features at every start instead.
int32_t cpu_start_up_level();

#if (defined(__i386__) || defined(__x86_64__)) && defined(_WIN32)
// The feature bits from the exception probes: CPUID, an SSE instruction and an unmasked SIMD
// division by zero, each inside a region whose faults a vectored handler turns into its answer
// (faults elsewhere go on to the process's handlers). Never lets an exception escape; MXCSR is the
// same afterwards.
int32_t probe_cpu_features();

// Makes every later record start of this process run the exception probes, as the AviUtl plug-in
// interface's processor level asks. The plug-in module calls it when it is loaded; no other host
// does.
void cpu_start_up_with_exception_probes();
#endif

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
