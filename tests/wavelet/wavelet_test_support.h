// Helpers for the wavelet tests: aligned lines with guard bands, a replayable random source and
// distances in units of the last place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace wavelet_test {

inline uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Units in the last place between a and b; -0 and +0 are one apart, NaNs equal each other.
inline int64_t ulp_distance(float a, float b)
{
    if (a != a && b != b) return 0;
    auto ordered = [](float f) -> int64_t {
        const int64_t i = static_cast<int32_t>(float_bits(f));
        return i < 0 ? -(i & 0x7fffffff) - 1 : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// A 16-byte aligned line of n floats with guard floats on both sides, filled with a canary.
class guarded_line {
public:
    static constexpr int guard = 8;
    static constexpr uint32_t canary_bits = 0x7fc0dead;  // a quiet NaN nothing computes

    // Aligned operator new rather than aligned_alloc, which the Windows C runtime lacks.
    explicit guarded_line(int n) : n_(n), storage_(static_cast<float*>(::operator new (bytes(n), std::align_val_t{16})))
    {
        for (int i = 0; i < n_ + 2 * guard; ++i) storage_[i] = bits_float(canary_bits);
    }
    ~guarded_line() { ::operator delete (storage_, std::align_val_t{16}); }
    guarded_line(const guarded_line&) = delete;
    guarded_line& operator=(const guarded_line&) = delete;

    float* data() { return storage_ + guard; }
    const float* data() const { return storage_ + guard; }
    float& operator[](int i) { return data()[i]; }
    int size() const { return n_; }
    std::vector<float> values() const { return std::vector<float>(data(), data() + n_); }

    // Empty when both guard bands still hold the canary, else which side was overwritten.
    std::string guard_damage() const
    {
        std::string s;
        for (int i = 0; i < guard; ++i) {
            if (float_bits(storage_[i]) != canary_bits) s = "overwrite left";
        }
        for (int i = 0; i < guard; ++i) {
            if (float_bits(storage_[guard + n_ + i]) != canary_bits) s += s.empty() ? "overwrite right" : ", right";
        }
        return s;
    }

private:
    static size_t bytes(int n) { return ((static_cast<size_t>(n) + 2 * guard) * sizeof(float) + 15) / 16 * 16; }
    int n_;
    float* storage_;
};

// The seed for this run: QUILLFEN_CHECK_SEED replays one, otherwise it is drawn and printed.
inline uint32_t check_seed()
{
    static const uint32_t seed = [] {
        const char* env = std::getenv("QUILLFEN_CHECK_SEED");
        const uint32_t s = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0))
                                          : std::random_device{}();
        std::printf("kernel check seed: QUILLFEN_CHECK_SEED=%u\n", s);
        return s;
    }();
    return seed;
}

enum class fill_kind { luma, signed_zeros, large, tiny };

inline const char* fill_name(fill_kind k)
{
    switch (k) {
        case fill_kind::luma: return "luma";
        case fill_kind::signed_zeros: return "zeros";
        case fill_kind::large: return "large";
        case fill_kind::tiny: return "tiny";
    }
    return "?";
}

// Random samples of one kind: luma-sized values, lines that are mostly +0 and -0, values near
// 1e37 (large but whose sums stay finite), or values whose products fall into the subnormal range.
inline void fill_random(float* dst, int n, fill_kind kind, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int i = 0; i < n; ++i) {
        switch (kind) {
            case fill_kind::luma: dst[i] = unit(rng) * 4096.0f; break;
            case fill_kind::signed_zeros: {
                const int p = pick(rng);
                dst[i] = p == 0 ? 0.0f : p == 1 ? -0.0f : p == 2 ? unit(rng) * 100.0f : 0.0f;
                break;
            }
            case fill_kind::large: dst[i] = unit(rng) * 1e37f; break;
            case fill_kind::tiny: dst[i] = unit(rng) * 4e-38f; break;
        }
    }
}

}  // namespace wavelet_test
