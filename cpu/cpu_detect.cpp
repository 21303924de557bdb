// Processor detection and the feature answers. Two sources give the same bits:
// - the query (every host): CPUID and XGETBV alone, asked once per process. No instruction that may
//   fault runs and no handler is installed, so a frame server's worker threads may start records
//   while the rest of the host handles its own signals;
// - the exception probes (the AviUtl plug-in on Windows, whose interface fixes how its level is
//   found): each probe runs its instructions inside a guarded region, and a vectored exception
//   handler that answers only for faults at the region's addresses turns them into that probe's
//   answer (mingw has no __try). Every other exception goes on to the process's own handlers.
#include "cpu/cpu_detect.h"

#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__i386__) || defined(__x86_64__)
#define QF_X86 1
#else
#define QF_X86 0
#endif

#if QF_X86 && defined(_WIN32)
#define QF_EXCEPTION_PROBES 1
#include <windows.h>
#else
#define QF_EXCEPTION_PROBES 0
#endif

int32_t cpu_level_from_cpuid(bool has_cpuid, uint32_t leaf1_ecx, uint32_t leaf1_edx)
{
    if (!has_cpuid) return 0;
    if ((leaf1_edx & (1u << 25)) == 0) return 0;  // no SSE
    return (leaf1_ecx & 1u) != 0 ? 2 : 1;         // SSE3
}

int32_t start_up_cpu_level(int32_t detected_level, int32_t (*probe)())
{
    if (detected_level != 1 && detected_level != 2) return 0;  // the probe is not run
    if ((probe() & cpu_feature_os_sse) == 0) return 0;
    return detected_level;
}

bool sse2_from_cpuid(bool has_cpuid, uint32_t leaf1_edx) { return has_cpuid && (leaf1_edx & (1u << 26)) != 0; }

bool cpu_vendor_is_intel(uint32_t ebx, uint32_t edx, uint32_t ecx)
{
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

int32_t cpu_features_from_cpuid(uint32_t vendor_ebx, uint32_t vendor_edx, uint32_t vendor_ecx, uint32_t leaf1_ecx,
                                uint32_t leaf1_edx, uint32_t xcr0)
{
    const bool sse = (leaf1_edx & (1u << 25)) != 0;
    int32_t flags = (leaf1_edx & (1u << 23)) != 0 ? cpu_feature_mmx : 0;
    if (sse && cpu_vendor_is_intel(vendor_ebx, vendor_edx, vendor_ecx)) flags |= cpu_feature_intel_sse;
    // A system that reports the register states it saves (OSXSAVE) runs SSE when the SSE state is
    // among them. One that does not report them runs SSE all the same wherever this code runs at
    // all: x86-64 code uses it throughout, and so does the 32-bit build's float arithmetic.
    const bool reports_states = (leaf1_ecx & (1u << 27)) != 0;
    if (sse && (!reports_states || (xcr0 & 2u) != 0)) flags |= cpu_feature_os_sse;
    return flags;
}

#if !QF_X86

int32_t detect_cpu_level() { return 0; }
int32_t query_cpu_features() { return 0; }
bool cpu_runs_build_baseline() { return true; }

#else

namespace {

struct cpuid_regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Whether the ID flag (EFLAGS bit 21) can be flipped, which says the CPUID instruction exists.
// Every x86-64 processor has CPUID.
bool id_flag_toggles()
{
#if defined(__x86_64__)
    return true;
#else
    uint32_t before, after;
    asm volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl\n\t"  // the caller's flags again
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x200000u) != 0;
#endif
}

void cpuid(uint32_t leaf, cpuid_regs& r)
{
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0u));
}

// The low half of XCR0: which register states the operating system saves on a task switch.
// Only valid where CPUID leaf 1 reports OSXSAVE (ECX bit 27).
uint32_t xcr0_low()
{
    uint32_t eax, edx;
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0u));  // xgetbv
    (void)edx;
    return eax;
}

int32_t features_from_queries()
{
    if (!id_flag_toggles()) return 0;
    cpuid_regs vendor;
    cpuid(0, vendor);
    cpuid_regs leaf1;
    cpuid(1, leaf1);
    return cpu_features_from_cpuid(vendor.ebx, vendor.edx, vendor.ecx, leaf1.ecx, leaf1.edx,
                                   (leaf1.ecx & (1u << 27)) != 0 ? xcr0_low() : 0);
}

}  // namespace

int32_t query_cpu_features()
{
    static const int32_t features = features_from_queries();
    return features;
}

int32_t detect_cpu_level()
{
    if (!id_flag_toggles()) return 0;  // no CPUID instruction
    cpuid_regs r;
    cpuid(1, r);
    return cpu_level_from_cpuid(true, r.ecx, r.edx);
}

bool cpu_runs_build_baseline()
{
#if defined(__x86_64__) || !defined(__SSE2__)
    return true;
#else
    const bool has_cpuid = id_flag_toggles();
    cpuid_regs r;
    if (has_cpuid) cpuid(1, r);
    return sse2_from_cpuid(has_cpuid, r.edx);
#endif
}

#endif

#if QF_EXCEPTION_PROBES

namespace {

// ---- The guarded region -------------------------------------------------------------------------
// A probe's instructions stand between the labels 1 and 2 of one asm statement; QF_REGION_BEGIN
// records both label addresses, and the handler resumes at label 2.

enum class probe_fault { none, illegal_instruction, other };

// The probes add a handler to the process's list and share the region record, so only one thread
// probes at a time.
std::mutex probe_mutex;

struct probe_region {
    void* begin;
    void* end;
};
probe_region region;

#if defined(__x86_64__)
#define QF_LEA                                                                                                   \
    "leaq 1f(%%rip), %[scratch]\n\tmovq %[scratch], %[begin]\n\tleaq 2f(%%rip), %[scratch]\n\tmovq %[scratch], " \
    "%[end]\n"
#else
#define QF_LEA "leal 1f, %[scratch]\n\tmovl %[scratch], %[begin]\n\tleal 2f, %[scratch]\n\tmovl %[scratch], %[end]\n"
#endif
#define QF_REGION_BEGIN QF_LEA "1:\n\t"
#define QF_REGION_END "2:\n\t"
#define QF_REGION_OPERANDS [begin] "=m"(region.begin), [end] "=m"(region.end), [scratch] "=&r"(scratch)

volatile LONG fault_code = 0;
volatile LONG faulted = 0;

LONG CALLBACK probe_exception_handler(EXCEPTION_POINTERS* info)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(region.begin);
    const uintptr_t end = reinterpret_cast<uintptr_t>(region.end);
    if (begin == 0 || at < begin || at >= end) return EXCEPTION_CONTINUE_SEARCH;
    fault_code = static_cast<LONG>(info->ExceptionRecord->ExceptionCode);
    faulted = 1;
#if defined(_WIN64)
    info->ContextRecord->Rip = static_cast<DWORD64>(end);
#else
    info->ContextRecord->Eip = static_cast<DWORD>(end);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

template <class Body>
probe_fault run_guarded(Body body)
{
    fault_code = 0;
    faulted = 0;
    region = {nullptr, nullptr};
    void* handler = AddVectoredExceptionHandler(1, probe_exception_handler);
    body();
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    region = {nullptr, nullptr};
    if (faulted == 0) return probe_fault::none;
    return static_cast<DWORD>(fault_code) == 0xC000001Du ? probe_fault::illegal_instruction : probe_fault::other;
}

// CPUID under the guard; false when it faults.
bool guarded_cpuid(uint32_t leaf, cpuid_regs& out)
{
    static cpuid_regs r;  // static: the handler resumes past the asm, whatever it left in registers
    r = cpuid_regs{};
    const probe_fault f = run_guarded([leaf] {
        void* scratch;
        asm volatile(QF_REGION_BEGIN "cpuid\n\t" QF_REGION_END
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx), QF_REGION_OPERANDS
                     : "a"(leaf), "c"(0u)
                     : "memory");
    });
    out = r;
    return f == probe_fault::none;
}

bool mmx_probe()
{
    cpuid_regs r;
    return guarded_cpuid(1, r) && (r.edx & (1u << 23)) != 0;
}

bool vendor_probe()
{
    cpuid_regs r;
    if (!guarded_cpuid(0, r) || !cpu_vendor_is_intel(r.ebx, r.edx, r.ecx)) return false;
    return guarded_cpuid(1, r) && (r.edx & (1u << 25)) != 0;
}

// An operating system that has not enabled the SIMD state raises an illegal instruction here.
bool os_sse_probe()
{
    return run_guarded([] {
               void* scratch;
               asm volatile(QF_REGION_BEGIN "xorps %%xmm0, %%xmm0\n\t" QF_REGION_END:QF_REGION_OPERANDS
                            :
                            : "xmm0", "memory");
           }) == probe_fault::none;
}

// Divides packed singles by zero with the divide-by-zero exception unmasked. Only an illegal
// instruction means false. MXCSR is saved inside the region and loaded back after it in every case.
bool exception_probe()
{
    alignas(16) static const float numerators[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    static uint32_t saved_csr = 0;
    static uint32_t probe_csr = 0;
    static volatile uint32_t csr_saved = 0;
    csr_saved = 0;
    const probe_fault f = run_guarded([] {
        void* scratch;
        asm volatile(QF_REGION_BEGIN
                     "stmxcsr %[saved]\n\t"
                     "movl %[saved], %%eax\n\t"
                     "andl $0xfffffdff, %%eax\n\t"  // clear the divide-by-zero mask, bit 9
                     "movl %%eax, %[work]\n\t"
                     "movl $1, %[flag]\n\t"
                     "ldmxcsr %[work]\n\t"
                     "movups %[num], %%xmm0\n\t"
                     "xorps %%xmm1, %%xmm1\n\t"
                     "divps %%xmm1, %%xmm0\n\t"
                     "fwait\n\t" QF_REGION_END
                     : [saved] "=m"(saved_csr), [work] "=m"(probe_csr), [flag] "=m"(csr_saved), QF_REGION_OPERANDS
                     : [num] "m"(numerators)
                     : "eax", "xmm0", "xmm1", "memory");
    });
    if (csr_saved != 0) asm volatile("ldmxcsr %0" : : "m"(saved_csr) : "memory");
    return f != probe_fault::illegal_instruction;
}

std::atomic<bool> start_up_probes{false};

}  // namespace

int32_t probe_cpu_features()
{
    const std::lock_guard<std::mutex> lock(probe_mutex);
    int32_t flags = mmx_probe() ? cpu_feature_mmx : 0;
    if (vendor_probe()) flags |= cpu_feature_intel_sse;
    if (os_sse_probe()) flags |= cpu_feature_os_sse;
    if (exception_probe()) flags |= cpu_feature_simd_exceptions;
    return flags;
}

void cpu_start_up_with_exception_probes() { start_up_probes.store(true, std::memory_order_release); }

int32_t cpu_start_up_level()
{
    if (start_up_probes.load(std::memory_order_acquire))
        return start_up_cpu_level(detect_cpu_level(), probe_cpu_features);
    static const int32_t level = start_up_cpu_level(detect_cpu_level(), query_cpu_features);
    return level;
}

#else

int32_t cpu_start_up_level()
{
    static const int32_t level = start_up_cpu_level(detect_cpu_level(), query_cpu_features);
    return level;
}

#endif
