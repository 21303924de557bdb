// Processor detection.
#include "wavelet/cpu_detect.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define QF_X86 1
#else
#define QF_X86 0
#endif

int32_t cpu_level_from_cpuid(bool has_cpuid, uint32_t leaf1_ecx, uint32_t leaf1_edx)
{
    // SSE is tested first, so a set SSE3 bit without it still gives 0. With bit 25 of EDX set, ECX
    // = 0 gives 1 and ECX = 1 gives 2.
    if (!has_cpuid) return 0;
    if ((leaf1_edx & (1u << 25)) == 0) return 0;  // no SSE
    return (leaf1_ecx & 1u) != 0 ? 2 : 1;          // SSE3
}

int32_t start_up_cpu_level(int32_t detected_level, int32_t (*probe)())
{
    // Any other level returns before probe is called.
    if (detected_level != 1 && detected_level != 2) return 0;
    if ((probe() & cpu_feature_os_sse) == 0) return 0;
    return detected_level;
}

bool cpu_vendor_is_intel(uint32_t ebx, uint32_t edx, uint32_t ecx)
{
    char vendor[12];
    // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". There is
    // no terminating zero, hence memcmp over 12 bytes.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

int32_t detect_cpu_level()
{
#if QF_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    return cpu_level_from_cpuid(true, ecx, edx);
#else
    return 0;
#endif
}

int32_t probe_cpu_features()
{
#if QF_X86
    int32_t flags = 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 23)) != 0) flags = cpu_feature_mmx;
    // This is saved now because the next call overwrites edx. If leaf 1 was unavailable, edx is
    // still 0 and sse is false.
    const bool sse = (edx & (1u << 25)) != 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0 && cpu_vendor_is_intel(ebx, edx, ecx) && sse)
        flags |= cpu_feature_intel_sse;
    flags |= cpu_feature_os_sse;
    return flags;
#else
    return 0;
#endif
}
