// The kernel check: every member of every kernel table, under every vector set up to the machine's
// best, against the same member of the portable twins, on random inputs from one seed. Each kind
// registers its table (how to take a set's table, which table is its twin) and one input
// generator per member; a member without one fails the check, so no new member goes unchecked.
//
// A generator builds the inputs, runs the twin and the kernel on equal copies through
// check_context::run, and compares everything either may write, guard zones included, through
// check_context::same; under --bench the same calls are timed instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"

struct check_context {
    std::mt19937 rng;
    bool bench = false;
    bool failed = false;
    std::string failure;  // the first failure of the member
    // Under --bench: the time the kernel and the twin took over all calls, and how often each ran.
    double kernel_seconds = 0.0;
    double twin_seconds = 0.0;
    int32_t bench_repeats = 50;
    int32_t runs = 0;  // calls of run()

    // How many random cases a generator draws: all of them when checking, a few when timing.
    int32_t cases(int32_t n) const { return bench && n > 2 ? 2 : n; }

    // How often the generator reached each outcome that makes its comparison worth something (a
    // pixel rewritten, a coefficient zeroed, a mark set and one clear); at_least fails the member
    // where one was reached too rarely.
    std::vector<std::pair<std::string, int64_t>> reached;
    void count(const std::string& what, int64_t n = 1)
    {
        for (auto& r : reached) {
            if (r.first == what) {
                r.second += n;
                return;
            }
        }
        reached.push_back({what, n});
    }
    void at_least(const std::string& what, int64_t minimum)
    {
        if (bench || failed) return;
        int64_t n = 0;
        for (const auto& r : reached)
            if (r.first == what) n = r.second;
        if (n < minimum) {
            fail("the inputs reached \"" + what + "\" " + std::to_string(n) + " times, fewer than " +
                 std::to_string(minimum));
        }
    }

    uint32_t next() { return static_cast<uint32_t>(rng()); }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }

    void fail(const std::string& what)
    {
        if (!failed) failure = what;
        failed = true;
    }

    // Runs the twin, then the kernel, once each; under --bench each many times, timed.
    template <typename Twin, typename Kernel>
    void run(Twin twin, Kernel kernel)
    {
        ++runs;
        if (!bench) {
            twin();
            kernel();
            return;
        }
        using clock = std::chrono::steady_clock;
        twin();  // once each before timing: tables built on first use, caches warm
        kernel();
        const auto t0 = clock::now();
        for (int32_t i = 0; i < bench_repeats; ++i) twin();
        const auto t1 = clock::now();
        for (int32_t i = 0; i < bench_repeats; ++i) kernel();
        const auto t2 = clock::now();
        twin_seconds += std::chrono::duration<double>(t1 - t0).count();
        kernel_seconds += std::chrono::duration<double>(t2 - t1).count();
    }

    // Bit for bit, element by element; names the first element that differs.
    template <typename T>
    bool same(const std::vector<T>& want, const std::vector<T>& got, const std::string& what)
    {
        if (bench || failed) return !failed;
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            if (std::memcmp(&want[i], &got[i], sizeof(T)) != 0) {
                fail(what + ": element " + std::to_string(i) + " differs");
                return false;
            }
        }
        return true;
    }
    template <typename T>
    bool same_value(const T& want, const T& got, const std::string& what)
    {
        if (bench || failed) return !failed;
        if (std::memcmp(&want, &got, sizeof(T)) == 0) return true;
        fail(what + " differs");
        return false;
    }
};

// A buffer of n elements with guard zones of `guard` elements either side, all of it filled with a
// canary, its data aligned to 64 bytes. intact() tells whether the guards still hold the canary.
template <typename T>
struct guarded {
    static constexpr size_t guard = 64 / sizeof(T) > 0 ? 64 / sizeof(T) : 1;
    std::vector<T> all;
    size_t n;
    T canary;
    size_t lead;

    guarded(size_t count, T fill) : all(count + 2 * guard + 64 / sizeof(T) + 1, fill), n(count), canary(fill)
    {
        align();
    }
    // A copy has guards and contents of its own, its data aligned as the original's.
    guarded(const guarded& o) : all(o.all.size(), o.canary), n(o.n), canary(o.canary)
    {
        align();
        for (size_t i = 0; i < n; ++i) data()[i] = o.data()[i];
    }
    guarded& operator=(const guarded&) = delete;
    void align()
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(all.data() + guard);
        lead = guard + ((64 - base % 64) % 64) / sizeof(T);
    }
    T* data() { return all.data() + lead; }
    const T* data() const { return all.data() + lead; }
    T& operator[](size_t i) { return data()[i]; }
    bool intact() const
    {
        for (size_t i = 0; i < lead; ++i)
            if (std::memcmp(&all[i], &canary, sizeof(T)) != 0) return false;
        for (size_t i = lead + n; i < all.size(); ++i)
            if (std::memcmp(&all[i], &canary, sizeof(T)) != 0) return false;
        return true;
    }
    std::vector<T> inside() const { return std::vector<T>(data(), data() + n); }
};

// The twin's and the kernel's copies of one output, compared inside and checked for writes into
// the kernel's guards.
template <typename T>
bool same_guarded(check_context& c, const guarded<T>& want, const guarded<T>& got, const std::string& what)
{
    if (c.bench || c.failed) return !c.failed;
    if (!got.intact()) {
        c.fail(what + ": written outside its bounds");
        return false;
    }
    return c.same(want.inside(), got.inside(), what);
}

// One kind's entry in the check.
struct kind_check {
    struct member {
        std::string name;
        size_t offset;
        // Runs the member's generator on the table's and the twin's forms.
        std::function<void(const void* table, const void* twin, check_context& c)> check;
    };
    std::string name;
    // The function pointers of a table lie in [first, end), one each sizeof(void*).
    size_t first = 0, end = 0;
    size_t table_size = 0;
    std::function<void(cpu_set set, std::vector<unsigned char>& table)> take;  // the set's table, by the init
    std::function<const void*(const void* table)> twin;                        // the twin of that table
    std::vector<member> members;
};

// Registers a kind whose table type is Table; the builder's member() adds a generator.
template <typename Table>
struct kind_builder {
    kind_check& k;
    template <typename Fn>
    void member(const char* name, Fn* Table::*field, std::function<void(Fn* kernel, Fn* twin, check_context& c)> gen)
    {
        static const Table probe{};
        const size_t offset = static_cast<size_t>(reinterpret_cast<const unsigned char*>(&(probe.*field)) -
                                                  reinterpret_cast<const unsigned char*>(&probe));
        k.members.push_back({name, offset, [field, gen](const void* table, const void* twin, check_context& c) {
                                 gen(static_cast<const Table*>(table)->*field, static_cast<const Table*>(twin)->*field,
                                     c);
                             }});
    }
};

// The function pointers of Table run from the member `first` to the member `end`, or to the end of
// the table where end_offset is 0.
template <typename Table, typename First>
kind_builder<Table> add_kind(std::deque<kind_check>& kinds, const char* name, First Table::*first, size_t end_offset,
                             void (*init)(Table&, cpu_set), std::function<const Table*(const Table&)> twin)
{
    static const Table probe{};
    auto at = [](const auto& field) {
        return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&field) -
                                   reinterpret_cast<const unsigned char*>(&probe));
    };
    kind_check k;
    k.name = name;
    k.first = at(probe.*first);
    k.end = end_offset == 0 ? sizeof(Table) : end_offset;
    k.table_size = sizeof(Table);
    k.take = [init](cpu_set set, std::vector<unsigned char>& bytes) {
        Table t{};
        init(t, set);
        bytes.resize(sizeof(Table));
        std::memcpy(bytes.data(), &t, sizeof(Table));
    };
    k.twin = [twin](const void* table) -> const void* { return twin(*static_cast<const Table*>(table)); };
    kinds.push_back(std::move(k));
    return {kinds.back()};
}

// Each file of the check adds its kinds.
void add_frames_kinds(std::deque<kind_check>& kinds);
void add_pixel_kinds(std::deque<kind_check>& kinds);
void add_line_kinds(std::deque<kind_check>& kinds);
void add_lanes_kinds(std::deque<kind_check>& kinds);

// Values the kernels meet: random floats of the kinds the passes form (lumas, coefficients of
// either sign, zeros of both signs).
float random_sample(check_context& c);
int16_t random_int16(check_context& c);
int16_t edgy_int16(check_context& c);  // near the ends of the range, small, or anywhere
