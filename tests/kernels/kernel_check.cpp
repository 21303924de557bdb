// The kernel check's runner. Usage:
//   kernel_check [--set c|sse2|avx2] [--seed N] [--list] [--bench] [--only KIND.MEMBER]
// Without --set it checks every set up to the machine's best (and within QUILLFEN_CPU's cap);
// with it, that set alone (skipped, not failed, where the machine does not run it). The seed is
// printed; --seed replays a run. Each member is reseeded from the seed and its name, so one member
// replays alone with --only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>

#include "tests/kernels/kernel_check.h"

namespace {

// Runs the registered generators against the kernel tables of one or more instruction sets and
// turns the outcome into an exit status. main first collects the kinds and checks that each table
// pointer has a generator, then takes each set's table, picks the twin and calls the members one
// by one with a fresh context. Failures are counted and the run goes on, so one run reports them
// all. The status is 0 for success, 1 for any failure, 2 for bad arguments and 77 for a skipped
// set. The random value helpers in between serve the generators.
uint32_t member_seed(uint32_t seed, const std::string& name)
{
    uint32_t h = seed ^ 0x9e3779b9u;
    // Multiplying after each character makes the order of letters matter, and unsigned arithmetic
    // wraps the same way everywhere. Changing this step, or renaming a member, makes a previously
    // printed seed replay different inputs.
    for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
    return h;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: kernel_check [--set c|sse2|avx2] [--seed N] [--list] [--bench] [--only KIND.MEMBER]\n");
    return 2;
}

}  // namespace

float random_sample(check_context& c)
{
    switch (c.below(8)) {
        case 0: return 0.0f;
        // Negative zero equals zero in a comparison but has other bits, so a form that loses the
        // sign differs only when bits are compared.
        case 1: return -0.0f;
        case 2: return static_cast<float>(c.below(4096));  // a luma
        case 3: return static_cast<float>(c.below(65536) - 32768);
        default: {
            // 24 random bits fit a float's significand exactly, so unit is 0 or more and strictly
            // below 1.
            const float unit = static_cast<float>(c.next() & 0xffffff) / 16777216.0f;
            // The scale is a power of two from 1 to 8192, so small and large magnitudes both
            // occur: a unit of 0.5 with 1 << 3 gives 4 or -4.
            return (c.below(2) != 0 ? -1.0f : 1.0f) * unit * static_cast<float>(1 << c.below(14));
        }
    }
}

int16_t random_int16(check_context& c) { return static_cast<int16_t>(c.next() & 0xffff); }

// Values within 40 of either end make 16-bit sums and differences overflow: 32767 - (-32768) is
// 65535. The other two cases give any value at all, or a small one in -100 .. 99.
int16_t edgy_int16(check_context& c)
{
    switch (c.below(4)) {
        case 0: return static_cast<int16_t>(32767 - c.below(40));
        case 1: return static_cast<int16_t>(-32768 + c.below(40));
        case 2: return random_int16(c);
        default: return static_cast<int16_t>(c.below(200) - 100);
    }
}

#if defined(QUILLFEN_KERNEL_CHECK_WRONG_FORM)
// The fixture builds (wrong_form.cpp): one replaces a member of the avx2 set's tables with a wrong
// form, the other forgets one member's input generator.
void break_one_member(const std::string& kind, cpu_set set, std::vector<unsigned char>& table);
#endif
#if defined(QUILLFEN_KERNEL_CHECK_MISSING_GENERATOR)
void drop_one_generator(std::deque<kind_check>& kinds);
#endif

int main(int argc, char** argv)
{
    bool list = false, bench = false, have_set = false, have_seed = false;
    cpu_set only_set = cpu_set_c;
    uint32_t seed = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list") {
            list = true;
        } else if (a == "--bench") {
            bench = true;
        } else if (a == "--set" && i + 1 < argc) {
            // ++i consumes the option's value. An option given last, with no value after it, fails
            // the i + 1 test and ends in usage.
            if (!cpu_set_from_name(argv[++i], only_set)) return usage();
            have_set = true;
        } else if (a == "--seed" && i + 1 < argc) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            have_seed = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            return usage();
        }
    }
    // The separate flag lets --seed 0 count as a given seed.
    if (!have_seed) seed = std::random_device{}();

    std::deque<kind_check> kinds;
    add_frames_kinds(kinds);
    add_pixel_kinds(kinds);
    add_line_kinds(kinds);
    add_lanes_kinds(kinds);
#if defined(QUILLFEN_KERNEL_CHECK_MISSING_GENERATOR)
    drop_one_generator(kinds);
#endif

    int failures = 0;
    // Every function pointer of every table needs a generator.
    for (const kind_check& k : kinds) {
        std::set<size_t> covered;
        for (const kind_check::member& m : k.members) covered.insert(m.offset);
        // Steps through the table one pointer at a time. With 8-byte pointers, a first of 0 and an
        // end of 24, it looks at offsets 0, 8 and 16. This runs under --list and --only too, and
        // its failures count there as well.
        for (size_t at = k.first; at + sizeof(void*) <= k.end; at += sizeof(void*)) {
            if (covered.count(at) == 0) {
                std::printf("FAIL %s: the member at byte %zu has no input generator\n", k.name.c_str(), at);
                ++failures;
            }
        }
    }

    const cpu_set best = cpu_best_set();
    const int32_t from = have_set ? only_set : cpu_set_c;
    const int32_t to = have_set ? only_set : best;
    // Comes after the coverage check, so a pointer without a generator still fails on a machine
    // that cannot run the set. The comparison relies on the sets being numbered in ascending
    // order.
    if (have_set && only_set > best) {
        std::printf("kernel_check: set %s skipped, this machine runs up to %s\n", cpu_set_name(only_set),
                    cpu_set_name(best));
        return failures == 0 ? 77 : 1;  // ctest's skip
    }
    if (!list) std::printf("kernel_check: seed %u (--seed %u replays it)\n", seed, seed);
    int checked = 0;
    for (int32_t s = from; s <= to; ++s) {
        const cpu_set set = static_cast<cpu_set>(s);
        for (const kind_check& k : kinds) {
            std::vector<unsigned char> table;
            k.take(set, table);
#if defined(QUILLFEN_KERNEL_CHECK_WRONG_FORM)
            break_one_member(k.name, set, table);
#endif
            const void* const twin = k.twin(table.data());
            for (const kind_check::member& m : k.members) {
                const std::string id = k.name + "." + m.name;
                if (!only.empty() && only != id) continue;
                if (list) {
                    std::printf("%s %s\n", id.c_str(), cpu_set_name(set));
                    continue;
                }
                void* fn = nullptr;
                // The table is held as plain bytes, so the pointer is copied out and not read
                // through a cast.
                std::memcpy(&fn, table.data() + m.offset, sizeof fn);
                // Has to come before the check, which would call through the null pointer.
                if (fn == nullptr) {
                    std::printf("FAIL %s %s: no form in the table\n", id.c_str(), cpu_set_name(set));
                    ++failures;
                    continue;
                }
                // The lowest set whose table holds the same form: the file to look in.
                cpu_set origin = set;
                // Stops at the first lower set whose pointer differs. If avx2 and sse2 hold the
                // same form and c another, a failure under avx2 names sse2.
                for (int32_t lower = s - 1; lower >= cpu_set_c; --lower) {
                    std::vector<unsigned char> below;
                    k.take(static_cast<cpu_set>(lower), below);
                    if (std::memcmp(below.data() + m.offset, table.data() + m.offset, sizeof fn) != 0) break;
                    origin = static_cast<cpu_set>(lower);
                }
                check_context c;
                // The seed depends on the member and not on the set, so a member starts from the
                // same random sequence under each set.
                c.rng.seed(member_seed(seed, id));
                c.bench = bench;
                m.check(table.data(), twin, c);
                ++checked;
                if (c.failed) {
                    std::printf("FAIL %s %s (the form of %s): %s\n", id.c_str(), cpu_set_name(set),
                                cpu_set_name(origin), c.failure.c_str());
                    ++failures;
                } else if (bench) {
                    // The times are totals over all repeats of all runs. With 100 repeats and 20
                    // runs, 0.004 s is 2 us a call; a twin total of 0.006 s then prints x1.50.
                    // Taking 0 runs as 1 avoids a division by zero.
                    const double calls = static_cast<double>(c.bench_repeats) * (c.runs > 0 ? c.runs : 1);
                    std::printf("%-40s %-5s %10.3f us  twin %10.3f us  x%.2f\n", id.c_str(), cpu_set_name(set),
                                1e6 * c.kernel_seconds / calls, 1e6 * c.twin_seconds / calls,
                                c.kernel_seconds > 0 ? c.twin_seconds / c.kernel_seconds : 0.0);
                }
            }
        }
    }
    if (!list) {
        std::printf("kernel_check: %d checks, %d failed, sets %s .. %s, seed %u\n", checked, failures,
                    cpu_set_name(static_cast<cpu_set>(from)), cpu_set_name(static_cast<cpu_set>(to)), seed);
    }
    return failures == 0 ? 0 : 1;
}
