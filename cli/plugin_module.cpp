// Plug-in modules and the processor report. The Windows build loads .auf modules; elsewhere the
// filter is always the one linked in.
#include "cli/plugin_module.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "cli/editor_host.h"
#include "cli/stream_io.h"
#include "cpu/cpu.h"
#include "cpu/cpu_detect.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QF_HAVE_MXCSR 1
#else
#define QF_HAVE_MXCSR 0
#endif

#include "cli/system_headers.h"

namespace {

#if defined(_WIN32) && defined(__i386__)

// Calls fn(a0, a1) with the stack pointer skew bytes below a 16-byte boundary at the call
// instruction, so the callee starts with the stack misaligned by skew (GCC's code expects 0).
// Works for cdecl callees and for stdcall callees without arguments; ebp restores the stack.
extern "C" uintptr_t qf_call_skewed(const void* fn, uintptr_t a0, uintptr_t a1, uint32_t skew);
asm(R"(
    .text
    .p2align 4
    .globl _qf_call_skewed
    .def _qf_call_skewed; .scl 2; .type 32; .endef
_qf_call_skewed:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 20(%ebp), %ecx
    andl $-16, %esp
    subl $16, %esp
    subl %ecx, %esp
    movl 12(%ebp), %edx
    movl %edx, (%esp)
    movl 16(%ebp), %edx
    movl %edx, 4(%esp)
    call *%eax
    movl %ebp, %esp
    popl %ebp
    ret
)");

uint16_t x87_control_word()
{
    uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void set_x87_control_word(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// The editor calls with the x87 control word at 0x027F and MXCSR at 0x1F80 and expects both back
// unchanged; every call into the module is made that way and checked.
constexpr uint16_t host_x87_control = 0x027F;
constexpr uint32_t host_mxcsr = 0x1F80;
constexpr uint32_t mxcsr_control_bits = 0xFFC0;  // everything but the sticky exception flags

using get_table_fn = FILTER_DLL*(QF_STDCALL*)();
using proc_fn = int(QF_CDECL*)(FILTER*, FILTER_PROC_INFO*);
using filter_fn = int(QF_CDECL*)(FILTER*);

// One module per process: the entry points it gave and the copy of its table that names the
// wrappers below in their place.
struct module_calls {
    get_table_fn get_table = nullptr;
    proc_fn func_proc = nullptr;
    filter_fn func_init = nullptr;
    filter_fn func_exit = nullptr;
    uint32_t skew = 0;
    FILTER_DLL table{};
};

module_calls calls;

uintptr_t call_into_module(const char* entry, const void* fn, uintptr_t a0, uintptr_t a1)
{
    const uint16_t own_cw = x87_control_word();
    const uint32_t own_mxcsr = _mm_getcsr();
    set_x87_control_word(host_x87_control);
    _mm_setcsr(host_mxcsr);
    const uintptr_t result = qf_call_skewed(fn, a0, a1, calls.skew);
    const uint16_t cw_after = x87_control_word();
    const uint32_t mxcsr_after = _mm_getcsr();
    set_x87_control_word(own_cw);
    _mm_setcsr(own_mxcsr);
    // Thrown as a standard exception: func_proc runs on a filter worker, which passes those on.
    if (cw_after != host_x87_control)
        throw std::runtime_error(std::string("the plug-in's ") + entry + " changed the x87 control word");
    if ((mxcsr_after & mxcsr_control_bits) != (host_mxcsr & mxcsr_control_bits))
        throw std::runtime_error(std::string("the plug-in's ") + entry + " changed the MXCSR control bits");
    return result;
}

int QF_CDECL module_proc(FILTER* filter, FILTER_PROC_INFO* proc_info)
{
    return static_cast<int>(call_into_module("func_proc", reinterpret_cast<const void*>(calls.func_proc),
                                             reinterpret_cast<uintptr_t>(filter),
                                             reinterpret_cast<uintptr_t>(proc_info)));
}

int QF_CDECL module_init(FILTER* filter)
{
    return static_cast<int>(call_into_module("func_init", reinterpret_cast<const void*>(calls.func_init),
                                             reinterpret_cast<uintptr_t>(filter), 0));
}

int QF_CDECL module_exit(FILTER* filter)
{
    return static_cast<int>(call_into_module("func_exit", reinterpret_cast<const void*>(calls.func_exit),
                                             reinterpret_cast<uintptr_t>(filter), 0));
}

FILTER_DLL* QF_STDCALL module_get_table()
{
    auto* table = reinterpret_cast<FILTER_DLL*>(
        call_into_module("GetFilterTable", reinterpret_cast<const void*>(calls.get_table), 0, 0));
    if (table == nullptr) return nullptr;
    calls.table = *table;
    calls.func_proc = table->func_proc;
    calls.func_init = table->func_init;
    calls.func_exit = table->func_exit;
    calls.table.func_proc = table->func_proc != nullptr ? module_proc : nullptr;
    calls.table.func_init = table->func_init != nullptr ? module_init : nullptr;
    calls.table.func_exit = table->func_exit != nullptr ? module_exit : nullptr;
    return &calls.table;
}

#endif

#if defined(_WIN32)

std::string last_error_text()
{
    const DWORD code = GetLastError();
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
        text[--n] = '\0';
    }
    if (n == 0) return "error " + std::to_string(code);
    return std::string(text) + " (error " + std::to_string(code) + ")";
}

#endif

[[maybe_unused]] std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
    return text;
}

}  // namespace

#if defined(_WIN32)

filter_source load_plugin_source(const std::string& path, int stack_skew)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) fail(1, "cannot load the plug-in " + path + ": " + last_error_text());
    FARPROC entry = GetProcAddress(module, "GetFilterTable");
    if (entry == nullptr) fail(1, "the plug-in " + path + " has no GetFilterTable export");
    // One module per process, loaded once.
    static editor_module plugin;
    plugin.get_table = reinterpret_cast<FILTER_DLL*(QF_STDCALL*)()>(reinterpret_cast<void (*)()>(entry));
#if defined(__i386__)
    calls.get_table = plugin.get_table;
    calls.skew = static_cast<uint32_t>(stack_skew);
    plugin.get_table = module_get_table;
#else
    if (stack_skew != 0) fail(2, "--stack-skew needs the 32-bit build");
#endif
    filter_source source;
    source.module = &plugin;
    return source;
}

#else

filter_source load_plugin_source(const std::string& path, int)
{
    fail(2, "--plugin " + path + ": plug-in modules are loaded by the Windows build only");
}

#endif

std::string cpu_info_text()
{
#if QF_HAVE_MXCSR
    const uint32_t mxcsr_before = _mm_getcsr();
#endif
    const int32_t detected = detect_cpu_level();
    const int32_t features = query_cpu_features();
    // The level the filter's start-up settles on, from the same detection and answers.
    const int32_t start_up = start_up_cpu_level(detected, query_cpu_features);

    // The set in use first: it is what a user asks --cpu-info for.
    std::string s = std::string("kernels: ") + cpu_set_name(cpu_best_set());
    if (cpu_best_set() < cpu_machine_set()) {
        s += std::string(" (capped; this processor runs ") + cpu_set_name(cpu_machine_set()) + ")";
    }
    s += "\n";
    static const char* const level_names[] = {"no SSE", "SSE without SSE3", "SSE and SSE3"};
    s += "cpu level: " + std::to_string(detected);
    if (detected >= 0 && detected <= 2) s += std::string(" (") + level_names[detected] + ")";
    s += "\ncpu features: " + std::to_string(features) + " (";
    const char* sep = "";
    static const struct {
        int32_t bit;
        const char* name;
    } names[] = {{cpu_feature_intel_sse, "intel-sse"},
                 {cpu_feature_os_sse, "os-sse"},
                 {cpu_feature_simd_exceptions, "simd-exceptions"},
                 {cpu_feature_mmx, "mmx"}};
    for (const auto& n : names) {
        if ((features & n.bit) != 0) {
            s += sep;
            s += n.name;
            sep = " ";
        }
    }
    s += ")\nstart-up level: " + std::to_string(start_up) + "\n";
    const cpu_vector_sets found = cpu_vector_sets_found();
    s += "vector sets:";
    const struct {
        bool has;
        const char* name;
    } sets[] = {{found.sse2, "SSE2"}, {found.sse3, "SSE3"}, {found.avx2, "AVX2"}, {found.fma, "FMA"}};
    bool any = false;
    for (const auto& v : sets) {
        if (!v.has) continue;
        s += std::string(" ") + v.name;
        any = true;
    }
    if (!any) s += " none";
    s += "\n";
#if QF_HAVE_MXCSR
    const uint32_t mxcsr_after = _mm_getcsr();
    s += "mxcsr: " + hex(mxcsr_before) + " before, " + hex(mxcsr_after) + " after\n";
#else
    s += "mxcsr: none\n";
#endif
    return s;
}
