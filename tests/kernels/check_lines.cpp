// The kernel check's generators for the single-line kernels (passes/fast/d4_line.h) and the dot
// reductions' pixel loops (passes/fast/line_rows.h): lines of every length class with the values
// the passes meet, random blocks, and frames whose lumas lie close together, so that decisions
// flip from pixel to pixel and rewritten left neighbours change the next decision.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "passes/fast/fast_kernels.h"
#include "tests/kernels/kernel_check.h"

namespace {

// Draws a block mask. One time in four every bit is set, one time in four two draws are ANDed so
// that a bit survives only where both have it, and otherwise the draw stands as it is. The full
// mask makes the masked kernels meet the case where no block is left out.
uint64_t random_blocks(check_context& c)
{
    const uint64_t b = static_cast<uint64_t>(c.next()) << 32 | c.next();
    switch (c.below(4)) {
        case 0: return ~uint64_t{0};
        case 1: return b & (static_cast<uint64_t>(c.next()) << 32 | c.next());  // sparse
        default: return b;
    }
}

std::vector<float> random_line(check_context& c, size_t n)
{
    std::vector<float> v(n);
    for (float& x : v) x = random_sample(c);
    return v;
}

// The whole transforms: n samples for the forward ones, m = n / 2 pairs for the inverse ones.
void check_transform(d4_transform_fn* kernel, d4_transform_fn* twin, check_context& c, bool inverse)
{
    // Every length is a multiple of 16. 48 is there as a length that is no power of two, next to
    // the powers up to 1024.
    for (int32_t n : {16, 32, 48, 64, 512, 1024}) {
        for (int32_t round = 0; round < c.cases(8); ++round) {
            // The source is kept in a second, plain copy, because the check also covers a kernel
            // that scribbles on its input, and comparing in with itself after the run would show
            // nothing.
            const std::vector<float> src = random_line(c, static_cast<size_t>(n));
            guarded<float> in(static_cast<size_t>(n), 0.0f);
            for (int32_t i = 0; i < n; ++i) in[static_cast<size_t>(i)] = src[static_cast<size_t>(i)];
            guarded<float> want(static_cast<size_t>(n), -7.0f);
            // The output begins as random samples, and got is copied from it only afterwards. A
            // place the twin leaves alone must therefore still hold the same sample on the
            // kernel's side, and a kernel that clears or overwrites it is caught.
            for (int32_t i = 0; i < n; ++i)
                want[static_cast<size_t>(i)] = random_sample(c);  // what approx_forward keeps
            guarded<float> got(want);
            // The buffers hold n floats in both directions, only the count differs: for n = 48 a
            // forward kernel is told 48 samples and an inverse one 24 pairs.
            const int32_t count = inverse ? n / 2 : n;
            c.run([&] { twin(in.data(), count, want.data()); }, [&] { kernel(in.data(), count, got.data()); });
            if (!same_guarded(c, want, got, "n " + std::to_string(n)) || !c.same(src, in.inside(), "the source"))
                return;
        }
    }
}

// Works as check_transform does, with a block mask added. As the output starts with equal random
// samples on both sides, whatever a kernel does to blocks whose bits are clear has to match the
// twin as well.
void check_line_blocks(d4_line_blocks_fn* kernel, d4_line_blocks_fn* twin, check_context& c, bool inverse)
{
    // 160 is the length here that is no power of two.
    for (int32_t n : {16, 32, 64, 160, 512, 1024}) {
        for (int32_t round = 0; round < c.cases(12); ++round) {
            guarded<float> in(static_cast<size_t>(n), 0.0f);
            for (int32_t i = 0; i < n; ++i) in[static_cast<size_t>(i)] = random_sample(c);
            guarded<float> want(static_cast<size_t>(n), -7.0f);
            for (int32_t i = 0; i < n; ++i) want[static_cast<size_t>(i)] = random_sample(c);
            guarded<float> got(want);
            const uint64_t blocks = random_blocks(c);
            const int32_t count = inverse ? n / 2 : n;
            c.run([&] { twin(in.data(), count, want.data(), blocks); },
                  [&] { kernel(in.data(), count, got.data(), blocks); });
            // The mask goes into the message as a decimal number, since n alone would not tell
            // which blocks the failing case had asked for.
            if (!same_guarded(c, want, got, "n " + std::to_string(n) + " blocks " + std::to_string(blocks))) return;
        }
    }
}

// Runs of alternating coefficients around the limits, with zeros of both signs, NaN and
// infinities, so that the suppressor finds patterns and near misses.
void dot_run(check_context& c, float* run, int32_t n, int32_t period)
{
    // The magnitude is 10 to 209 and each coefficient adds 0 to 39, so the finite values lie
    // between 10 and 248 in size, apart from the zeros put in below.
    const float magnitude = static_cast<float>(10 + c.below(200));
    for (int32_t i = 0; i < n; ++i) {
        // The sign flips every period entries, starting with minus. With period 1 and magnitude
        // 100, entry 0 lies in -139 to -100 and entry 1 in 100 to 139.
        const float sign = ((i / period) % 2 != 0) ? 1.0f : -1.0f;
        float x = sign * (magnitude + static_cast<float>(c.below(40)));
        // About five entries in 24 break the alternation: a zero of either sign, a NaN, an
        // infinity of the wrong sign, or the right size with the wrong sign. The rest keep it, so
        // unbroken stretches remain between the breaks.
        switch (c.below(24)) {
            case 0: x = 0.0f; break;
            case 1: x = -0.0f; break;
            case 2: x = std::numeric_limits<float>::quiet_NaN(); break;
            case 3: x = -sign * std::numeric_limits<float>::infinity(); break;
            case 4: x = -x; break;
            default: break;
        }
        run[i] = x;
    }
}

// The limits are chosen against dot_run's values: 0 lies below all of its nonzero sizes, 20 and
// 100 fall among them, and 250 and 1.0e9 exceed 248, its largest finite one.
const float limits[] = {0.0f, 20.0f, 100.0f, 250.0f, 1.0e9f};

// The line suppressor on the run at line + n, with line_a and the limit vectors of its work; the
// limit vectors are its private scratch, line_a a work line the passes leave as it ends.
template <typename Call>
void check_dot_pattern(check_context& c, Call call)
{
    for (int32_t n : {16, 64, 256, 512}) {
        for (int32_t round = 0; round < c.cases(20); ++round) {
            // The line is twice the run: random samples in the first n floats, the coefficients to
            // be suppressed in the second n. The whole line is compared afterwards, so a change to
            // the first half counts too.
            guarded<float> want_line(2 * static_cast<size_t>(n), -7.0f);
            for (int32_t i = 0; i < n; ++i) want_line[static_cast<size_t>(i)] = random_sample(c);
            dot_run(c, want_line.data() + n, n, 1);
            guarded<float> got_line(want_line), want_a(static_cast<size_t>(n), 3.0f);
            for (int32_t i = 0; i < n; ++i) want_a[static_cast<size_t>(i)] = random_sample(c);
            // Twelve floats serve as three limit vectors of four. Both work structures point at
            // the same twelve, which is possible because their content is not compared, whereas
            // line_a needs a copy for each side.
            guarded<float> got_a(want_a), lims(12, 0.0f);
            const suppress_work want_work{want_a.data(), lims.data(), lims.data() + 4, lims.data() + 8};
            const suppress_work got_work{got_a.data(), lims.data(), lims.data() + 4, lims.data() + 8};
            // The three limits are drawn independently, so they may be equal or in any order, and
            // far may well be smaller than near.
            const float far = limits[c.below(5)], mid = limits[c.below(5)], near = limits[c.below(5)];
            const uint64_t blocks = random_blocks(c);
            // The snapshot has to be taken before the run, as the suppressor works in place and
            // the count below needs the old coefficients.
            const std::vector<float> before = want_line.inside();
            c.run([&] { call(true, want_work, n, want_line.data(), far, mid, near, blocks); },
                  [&] { call(false, got_work, n, got_line.data(), far, mid, near, blocks); });
            const std::string at = "n " + std::to_string(n) + " blocks " + std::to_string(blocks);
            if (!same_guarded(c, want_line, got_line, at + " line") || !same_guarded(c, want_a, got_a, at + " line_a"))
                return;
            // Looking at want_line is enough, as the two lines have just been found equal. An
            // entry that was already zero, of either sign, does not count, but a NaN turned into
            // zero does, since NaN != 0.0f holds.
            for (int32_t i = n; i < 2 * n; ++i) {
                const float x = want_line[static_cast<size_t>(i)];
                if (x == 0.0f && before[static_cast<size_t>(i)] != 0.0f) c.count("a coefficient zeroed");
            }
        }
    }
    // Two suppressors that never zero anything would agree on every line. The count asks for cases
    // in which the pattern was really found, so changes to dot_run or the limits must keep
    // producing them.
    c.at_least("a coefficient zeroed", 200);
}

void add_d4_line(std::deque<kind_check>& kinds)
{
    // The lambda returns d4_line_kernels_c whatever table it is handed, so the reference does not
    // vary with the kernels being checked.
    kind_builder<d4_line_kernels> k =
        add_kind<d4_line_kernels>(kinds, "d4_line", &d4_line_kernels::forward, offsetof(d4_line_kernels, by_blocks),
                                  d4_line_kernels_init, [](const d4_line_kernels&) { return &d4_line_kernels_c; });
    // Each row pairs a whole transform with its masked form. The inverse flag must match the
    // kernel's direction: it halves the count, and a forward kernel marked as inverse would be
    // tried on only half of its buffer.
    const struct {
        const char* name;
        d4_transform_fn* d4_line_kernels::*whole;
        d4_line_blocks_fn* d4_line_kernels::*blocks;
        const char* blocks_name;
        bool inverse;
    } ops[] = {
        {"forward", &d4_line_kernels::forward, &d4_line_kernels::forward_blocks, "forward_blocks", false},
        {"inverse", &d4_line_kernels::inverse, &d4_line_kernels::inverse_blocks, "inverse_blocks", true},
        {"approx_forward", &d4_line_kernels::approx_forward, &d4_line_kernels::approx_forward_blocks,
         "approx_forward_blocks", false},
        {"approx_inverse", &d4_line_kernels::approx_inverse, &d4_line_kernels::approx_inverse_blocks,
         "approx_inverse_blocks", true},
    };
    for (const auto& op : ops) {
        // The flag is copied out of the table first, so that the lambdas capture a plain bool by
        // value and hold nothing that refers to the local ops.
        const bool inverse = op.inverse;
        k.member<d4_transform_fn>(op.name, op.whole,
                                  [=](d4_transform_fn* kernel, d4_transform_fn* twin, check_context& c) {
                                      check_transform(kernel, twin, c, inverse);
                                  });
        k.member<d4_line_blocks_fn>(op.blocks_name, op.blocks,
                                    [=](d4_line_blocks_fn* kernel, d4_line_blocks_fn* twin, check_context& c) {
                                        check_line_blocks(kernel, twin, c, inverse);
                                    });
    }
    k.member<suppress_fn>(
        "dot_pattern", &d4_line_kernels::dot_pattern, [](suppress_fn* kernel, suppress_fn* twin, check_context& c) {
            // The plain suppressor takes no mask, so the adapter drops it. The mask is still drawn
            // and still appears in the messages, but has no bearing on the result here.
            check_dot_pattern(c, [&](bool is_twin, const suppress_work& w, int32_t n, float* line, float a, float b,
                                     float d, uint64_t) { (is_twin ? twin : kernel)(w, n, line, a, b, d); });
        });
    k.member<suppress_blocks_fn>("dot_pattern_blocks", &d4_line_kernels::dot_pattern_blocks,
                                 [](suppress_blocks_fn* kernel, suppress_blocks_fn* twin, check_context& c) {
                                     check_dot_pattern(c, [&](bool is_twin, const suppress_work& w, int32_t n,
                                                              float* line, float a, float b, float d, uint64_t blocks) {
                                         (is_twin ? twin : kernel)(w, n, line, a, b, d, blocks);
                                     });
                                 });
}

// Frames of w x h, row stride w + 3, lumas in a narrow band or anywhere in the 16-bit range.
struct frames3 {
    // The stride max_w is counted in pixels, not bytes: row r, column j is element r * max_w + j,
    // and the luma planes use the same index.
    int32_t w, h, max_w;
    std::vector<PIXEL_YC> prev, edit, next;
    std::vector<int16_t> prev_lumas, next_lumas;  // and prev's and next's pixels with other lumas
};

frames3 random_frames(check_context& c, int32_t w, int32_t h)
{
    frames3 f{w, h, w + 3, {}, {}, {}, {}, {}};
    const bool wide = c.below(8) == 0;
    // Sixteen pixels follow the last row and three follow each row's width. They are filled like
    // the others, and the write-back checks compare the whole vector, so a write that strays into
    // them shows up.
    const size_t count = static_cast<size_t>(h) * static_cast<size_t>(f.max_w) + 16;
    // One set of frames in eight spans -32768 to 32767. The others keep to 100 to 108, where two
    // lumas differ by 8 at most and the small values of random_threshold can fall on either side
    // of a difference.
    auto luma = [&] { return static_cast<int16_t>(wide ? c.below(65536) - 32768 : 100 + c.below(9)); };
    for (auto* frame : {&f.prev, &f.edit, &f.next}) {
        frame->resize(count);
        for (PIXEL_YC& p : *frame) p = {luma(), random_int16(c), random_int16(c)};
    }
    // The planes take the real lumas and the pixels get wrong ones: a luma of 100 becomes -101 in
    // prev and 21809 in next. A kernel that reads the pixels although it was given planes then
    // decides differently from the twin. Both planes are filled or both stay empty.
    if (c.below(3) == 0) {  // the host's luma planes, the pixels' lumas other than theirs
        for (size_t k = 0; k < count; ++k) {
            f.prev_lumas.push_back(f.prev[k].y);
            f.next_lumas.push_back(f.next[k].y);
            f.prev[k].y = static_cast<int16_t>(~f.prev[k].y);
            f.next[k].y = static_cast<int16_t>(f.next[k].y ^ 0x5555);
        }
    }
    return f;
}

// Rebuilt values near the lumas, with halves, negatives, huge values and NaN among them.
float random_rebuilt(check_context& c, int32_t y)
{
    // 3.0e9 is beyond the 32-bit integer range and case 4 goes beyond the 16-bit one on both
    // sides, which tries the conversion back to a luma. Case 2 gives exact halves, case 3 runs
    // from negative zero to -4.875, and the default stays within -10 to +9.875 of y in steps of an
    // eighth.
    switch (c.below(16)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return (c.below(2) != 0 ? 1.0f : -1.0f) * 3.0e9f;
        case 2: return static_cast<float>(y) + (c.below(2) != 0 ? 0.5f : -0.5f);
        case 3: return -static_cast<float>(c.below(40)) / 8.0f;
        case 4: return static_cast<float>(c.below(140000)) - 70000.0f;
        default: return static_cast<float>(y) + static_cast<float>(c.below(160) - 80) / 8.0f;
    }
}

int32_t random_threshold(check_context& c)
{
    // -1 lies below every absolute difference, and 65535 is the largest difference two 16-bit
    // lumas can have, so the ends of the range are met along with the close calls.
    const int32_t choices[] = {-1, 0, 1, 2, 3, 5, 65535};
    return choices[c.below(7)];
}

const int16_t* plane_or_null(const std::vector<int16_t>& p, std::ptrdiff_t at)
{
    // An empty plane must give a null pointer whatever the offset, because adding at to an empty
    // vector's pointer would not yield a valid one.
    return p.empty() ? nullptr : p.data() + at;
}

// Row 1 of three rows: the row above already rewritten, the one below not yet.
row_frames row_of(const frames3& f, std::vector<PIXEL_YC>& edit, check_context& c)
{
    const std::ptrdiff_t at = f.max_w;
    return {edit.data() + at,
            f.prev.data() + at,
            f.next.data() + at,
            edit.data(),
            edit.data() + 2 * at,
            f.w,
            random_threshold(c),
            random_threshold(c),
            plane_or_null(f.prev_lumas, at),
            plane_or_null(f.next_lumas, at)};
}

// The widths sit on and around 8, 16 and 64, where vector steps and mask words end. 65 needs a
// second mask word for a single pixel, and 719 leaves a remainder that 720 does not when divided
// by 8 or 16.
const int32_t row_widths[] = {1, 2, 7, 8, 9, 16, 17, 31, 64, 65, 100, 719, 720};

void add_line_rows(std::deque<kind_check>& kinds)
{
    kind_builder<line_rows_kernels> k =
        add_kind<line_rows_kernels>(kinds, "line_rows", &line_rows_kernels::load_lumas, 0, line_rows_kernels_init,
                                    [](const line_rows_kernels&) { return &line_rows_kernels_c; });
    k.member<load_lumas_fn>("load_lumas", &line_rows_kernels::load_lumas,
                            [](load_lumas_fn* kernel, load_lumas_fn* twin, check_context& c) {
                                for (int32_t w : row_widths) {
                                    for (int32_t round = 0; round < c.cases(4); ++round) {
                                        frames3 f = random_frames(c, w, 12);
                                        const int32_t choices[] = {1, 4, 8, w};
                                        const int32_t lanes = choices[c.below(4)] <= w ? choices[c.below(4)] : w;
                                        // Blocks as wide as the frame are tried with one or two
                                        // rows, others with 1 to 12, twelve being the height of
                                        // the frames drawn above.
                                        const int32_t rows = lanes == w ? 1 + c.below(2) : 1 + c.below(12);
                                        guarded<float> want(static_cast<size_t>(rows * lanes), -7.0f), got(want);
                                        c.run([&] { twin(f.edit.data(), f.max_w, rows, lanes, want.data()); },
                                              [&] { kernel(f.edit.data(), f.max_w, rows, lanes, got.data()); });
                                        if (!same_guarded(c, want, got,
                                                          "w " + std::to_string(w) + " lanes " + std::to_string(lanes) +
                                                              " rows " + std::to_string(rows)))
                                            return;
                                    }
                                }
                            });
    // Blocks of columns: the first, one in the middle, the last the wide step takes, one ending on
    // the last column, and narrower blocks.
    struct block_case {
        int32_t w, c0, lanes;
    };
    // With w = 24, columns 15 to 22 still leave column 23 on their right, while 16 to 23 end on
    // the frame's edge. Blocks starting at column 0 have no column on their left.
    const std::vector<block_case> blocks = {{9, 0, 8},  {24, 7, 8}, {24, 15, 8}, {24, 16, 8},
                                            {10, 2, 4}, {10, 9, 1}, {10, 0, 1}};
    k.member<write_back_columns_fn>(
        "write_back_columns", &line_rows_kernels::write_back_columns,
        [=](write_back_columns_fn* kernel, write_back_columns_fn* twin, check_context& c) {
            for (const block_case& b : blocks) {
                for (int32_t round = 0; round < c.cases(40); ++round) {
                    frames3 f = random_frames(c, b.w, 12);
                    std::vector<float> rebuilt(static_cast<size_t>(f.h * b.lanes)), lumas(rebuilt.size());
                    // The block's values are packed without the frame's stride. For {24, 7, 8} the
                    // stride is 27, so row 2, lane 3 reads pixel 2 * 27 + 7 + 3 = 64 and fills
                    // entry 2 * 8 + 3 = 19.
                    for (int32_t r = 0; r < f.h; ++r) {
                        for (int32_t l = 0; l < b.lanes; ++l) {
                            const int32_t y = f.edit[static_cast<size_t>(r * f.max_w + b.c0 + l)].y;
                            rebuilt[static_cast<size_t>(r * b.lanes + l)] = random_rebuilt(c, y);
                            lumas[static_cast<size_t>(r * b.lanes + l)] = static_cast<float>(y);
                        }
                    }
                    std::vector<PIXEL_YC> want = f.edit, got = f.edit;
                    // The thresholds are drawn once, outside frames_of, because that lambda runs
                    // once for each side and may differ only in the frame it hands out to be
                    // edited.
                    const int32_t nt = random_threshold(c), ct = random_threshold(c);
                    auto frames_of = [&](std::vector<PIXEL_YC>& edit) {
                        return column_frames{edit.data(),
                                             f.prev.data(),
                                             f.next.data(),
                                             f.w,
                                             f.max_w,
                                             f.h,
                                             nt,
                                             ct,
                                             plane_or_null(f.prev_lumas, 0),
                                             plane_or_null(f.next_lumas, 0)};
                    };
                    c.run([&] { twin(frames_of(want), b.c0, b.lanes, lumas.data(), rebuilt.data()); },
                          [&] { kernel(frames_of(got), b.c0, b.lanes, lumas.data(), rebuilt.data()); });
                    if (!c.same(want, got,
                                "w " + std::to_string(b.w) + " c0 " + std::to_string(b.c0) + " lanes " +
                                    std::to_string(b.lanes) + ", the frame"))
                        return;
                }
            }
        });
    k.member<write_back_row_fn>(
        "write_back_row", &line_rows_kernels::write_back_row,
        [](write_back_row_fn* kernel, write_back_row_fn* twin, check_context& c) {
            for (int32_t w : row_widths) {
                for (int32_t round = 0; round < c.cases(20); ++round) {
                    frames3 f = random_frames(c, w, 3);
                    std::vector<float> line(static_cast<size_t>(w));
                    for (int32_t j = 0; j < w; ++j)
                        line[static_cast<size_t>(j)] = random_rebuilt(c, f.edit[static_cast<size_t>(f.max_w + j)].y);
                    std::vector<PIXEL_YC> want = f.edit, got = f.edit;
                    const row_frames rf = row_of(f, want, c);
                    row_frames rg = rf;
                    // Only the three pointers into the edited frame move to got. Left pointing at
                    // want, the kernel would read and write the twin's pixels.
                    rg.row = got.data() + f.max_w, rg.above = got.data(), rg.below = got.data() + 2 * f.max_w;
                    c.run([&] { twin(rf, line.data()); }, [&] { kernel(rg, line.data()); });
                    if (!c.same(want, got, "w " + std::to_string(w) + ", the frame")) return;
                    // f.edit was never handed to either side, so it still holds the pixels from
                    // before and serves as the measure of what was rewritten.
                    for (size_t i = 0; i < want.size(); ++i) c.count("a pixel rewritten", want[i] == f.edit[i] ? 0 : 1);
                }
            }
            c.at_least("a pixel rewritten", 100);
        });
    k.member<load_changing_row_fn>(
        "load_changing_row", &line_rows_kernels::load_changing_row,
        [](load_changing_row_fn* kernel, load_changing_row_fn* twin, check_context& c) {
            for (int32_t w : row_widths) {
                // The pad is the room in the line ahead of the row's samples. 3 is there as a pad
                // that is no multiple of 8.
                for (int32_t pad : {16, 8, 3}) {
                    for (int32_t round = 0; round < c.cases(10); ++round) {
                        frames3 f = random_frames(c, w, 3);
                        std::vector<PIXEL_YC> edit = f.edit;
                        const row_frames rf = row_of(f, edit, c);
                        const size_t n = static_cast<size_t>(pad + w + 16);
                        guarded<float> want(n, -7.0f), got(want);
                        // One bit per pixel, rounded up to whole words: 64 pixels take 1 word, 65
                        // take 2 and 720 take 12.
                        const size_t words = static_cast<size_t>((w + 63) / 64);
                        // The words start out nonzero and equal on both sides, so a kernel that
                        // merely adds its bits to what it finds, or skips a word the twin writes,
                        // ends with different words.
                        guarded<uint64_t> want_changing(words, 0x5a5a5a5a5a5a5a5aull), got_changing(want_changing);
                        uint64_t want_blocks = 0, got_blocks = 0;
                        c.run([&] { want_blocks = twin(rf, pad, want.data(), want_changing.data()); },
                              [&] { got_blocks = kernel(rf, pad, got.data(), got_changing.data()); });
                        const std::string at = "w " + std::to_string(w) + " pad " + std::to_string(pad);
                        if (!same_guarded(c, want, got, at + " line") ||
                            !same_guarded(c, want_changing, got_changing, at + " changing") ||
                            !c.same_value(want_blocks, got_blocks, at + " blocks"))
                            return;
                        for (size_t q = 0; q < words; ++q)
                            c.count("a changing pixel", __builtin_popcountll(want_changing[q]));
                    }
                }
            }
            c.at_least("a changing pixel", 100);
        });
    k.member<write_back_row_changing_fn>(
        "write_back_row_changing", &line_rows_kernels::write_back_row_changing,
        [](write_back_row_changing_fn* kernel, write_back_row_changing_fn* twin, check_context& c) {
            for (int32_t w : row_widths) {
                for (int32_t round = 0; round < c.cases(20); ++round) {
                    frames3 f = random_frames(c, w, 3);
                    std::vector<float> line(static_cast<size_t>(w) + 16);
                    std::vector<uint64_t> changing(static_cast<size_t>((w + 63) / 64) + 1);
                    std::vector<PIXEL_YC> want = f.edit, got = f.edit;
                    const row_frames rf = row_of(f, want, c);
                    // The mask has to belong to this very row and these thresholds, so the C
                    // kernel computes it from rf before the twin changes want. It is called
                    // directly, so a fault in another load_changing_row cannot spoil this check.
                    // Its line output is of no interest and is overwritten next, hence the order
                    // of the two steps.
                    line_rows_kernels_c.load_changing_row(rf, 0, line.data(), changing.data());
                    for (int32_t j = 0; j < w; ++j)
                        line[static_cast<size_t>(j)] = random_rebuilt(c, f.edit[static_cast<size_t>(f.max_w + j)].y);
                    row_frames rg = rf;
                    rg.row = got.data() + f.max_w, rg.above = got.data(), rg.below = got.data() + 2 * f.max_w;
                    c.run([&] { twin(rf, line.data(), changing.data()); },
                          [&] { kernel(rg, line.data(), changing.data()); });
                    if (!c.same(want, got, "w " + std::to_string(w) + ", the frame")) return;
                    for (size_t i = 0; i < want.size(); ++i) c.count("a pixel rewritten", want[i] == f.edit[i] ? 0 : 1);
                }
            }
            c.at_least("a pixel rewritten", 100);
        });
    k.member<changing_groups_fn>(
        "changing_groups", &line_rows_kernels::changing_groups,
        [](changing_groups_fn* kernel, changing_groups_fn* twin, check_context& c) {
            for (int32_t w : row_widths) {
                for (int32_t lanes : {8, 4, 1}) {
                    for (int32_t round = 0; round < c.cases(6); ++round) {
                        frames3 f = random_frames(c, w, 4);
                        // Rounded up, so the last group may be narrower than the rest: 17 columns
                        // in lanes of 8 make 3 groups, the third with one column.
                        const int32_t groups = (w + lanes - 1) / lanes;
                        const column_frames v{f.edit.data(),
                                              f.prev.data(),
                                              f.next.data(),
                                              f.w,
                                              f.max_w,
                                              f.h,
                                              random_threshold(c),
                                              random_threshold(c),
                                              plane_or_null(f.prev_lumas, 0),
                                              plane_or_null(f.next_lumas, 0)};
                        // Any row may come up, the first and the last included, where a
                        // neighbouring row is missing on one side.
                        const int32_t r = c.below(f.h);
                        const uint64_t row_bit = uint64_t{1} << c.below(64);
                        guarded<uint64_t> want(static_cast<size_t>(groups), 0x5a5a5a5a5a5a5a5aull);
                        // Each word begins with random bits in its upper half and zeros in the
                        // lower. The words are compared whole, so the kernel must treat the bits
                        // of other rows just as the twin does, not only set row_bit correctly.
                        for (int32_t g = 0; g < groups; ++g)
                            want[static_cast<size_t>(g)] = static_cast<uint64_t>(c.next()) << 32;
                        guarded<uint64_t> got(want);
                        c.run([&] { twin(v, r, lanes, groups, row_bit, want.data()); },
                              [&] { kernel(v, r, lanes, groups, row_bit, got.data()); });
                        if (!same_guarded(c, want, got, "w " + std::to_string(w) + " lanes " + std::to_string(lanes)))
                            return;
                        for (int32_t g = 0; g < groups; ++g)
                            c.count("a group marked", (want[static_cast<size_t>(g)] & row_bit) != 0 ? 1 : 0);
                    }
                }
            }
            c.at_least("a group marked", 20);
        });
}

}  // namespace

void add_line_kinds(std::deque<kind_check>& kinds)
{
    add_d4_line(kinds);
    add_line_rows(kinds);
}
