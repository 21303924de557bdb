// The kernel check's generators for the lane-block kernels (passes/fast/d4_lanes.h). The twin of a
// table is the portable one with its lane count: d4_lanes_kernels_c for 4 lanes, d4_lanes_kernels_c8
// for the AVX2 layout's 8.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "passes/fast/fast_kernels.h"
#include "passes/fast/fast_passes.h"
#include "tests/kernels/kernel_check.h"

namespace {

// Tables are matched by lane count because the blocks are laid out by it: a twin with another
// count would read the same buffer as different columns. A count that neither portable table has
// gives a null pointer.
const d4_lanes_kernels* twin_of(const d4_lanes_kernels& t)
{
    if (t.lanes == d4_lanes_kernels_c.lanes) return &d4_lanes_kernels_c;
    if (t.lanes == d4_lanes_kernels_c8.lanes) return &d4_lanes_kernels_c8;
    return nullptr;
}

// The lane count a generator lays its blocks out for: the table's, which the twin shares.
thread_local int32_t lanes_now = 4;

uint64_t random_blocks(check_context& c)
{
    const uint64_t b = static_cast<uint64_t>(c.next()) << 32 | c.next();
    // A quarter of the masks have every bit set. The rest are split evenly between a plain random
    // mask, with about 32 of 64 bits set, and the AND of two, with about 16, so full, half-full
    // and sparse masks all occur.
    return c.below(4) == 0 ? ~uint64_t{0}
                           : (c.below(2) != 0 ? b : b & (static_cast<uint64_t>(c.next()) << 32 | c.next()));
}

// The -7 is what the buffer is built with; the loop then replaces every float between the guards.
// Used for an output, the random contents show a float that one side writes and the other leaves
// alone.
guarded<float> random_block(check_context& c, size_t n)
{
    guarded<float> g(n, -7.0f);
    for (size_t i = 0; i < n; ++i) g[i] = random_sample(c);
    return g;
}

// The kind selects the buffer sizes in shape_of. A variant such as forward_over_zeros uses the
// kind of its plain operation, since it takes the same shape.
enum class op_kind { forward, inverse, approx_forward, approx_inverse };

// Samples in, floats out, and the count head and tail refer to, for a length of n samples.
struct op_shape {
    // arg is the length passed to the kernel. in and out count rows of one float per lane, so a
    // buffer holds in * lanes or out * lanes floats. count is the largest value head and tail may
    // take.
    int32_t arg, in, out, count;
};
// For n = 16 forward gives {16, 16, 16, 8} and inverse {8, 16, 16, 8}: the inverse is told the
// half length, though its buffers have the full one. approx_inverse gives {8, 8, 16, 16}, reading
// half as many rows as it writes.
op_shape shape_of(op_kind k, int32_t n)
{
    const int32_t m = n / 2;
    switch (k) {
        case op_kind::forward: return {n, n, n, m};
        case op_kind::approx_forward: return {n, n, n, m};
        case op_kind::inverse: return {m, n, n, m};
        default: return {m, m, n, n};
    }
}

void check_lane_op(d4_lanes_fn* kernel, d4_lanes_fn* twin, check_context& c, op_kind kind)
{
    // The kernel's arguments carry no lane count, so it comes from lanes_now, which the twin
    // lookup in add_lanes sets. That lookup has to come first, and on the same thread.
    const int32_t L = lanes_now;
    for (int32_t n : {16, 32, 64, 512, 1024}) {
        for (int32_t round = 0; round < c.cases(6); ++round) {
            const op_shape s = shape_of(kind, n);
            guarded<float> in = random_block(c, static_cast<size_t>(s.in * L));
            // got is copied after want is filled, so rows that an operation does not write have to
            // come through unchanged on both sides.
            guarded<float> want = random_block(c, static_cast<size_t>(s.out * L)), got(want);
            // The first round puts both bounds at the full count; later rounds draw each from 0 to
            // the count inclusive.
            int32_t head = round == 0 ? s.count : c.below(s.count + 1),
                    tail = round == 0 ? s.count : c.below(s.count + 1);
            // Keeps head <= tail, which two independent draws do not promise: 7 and 3 become head
            // 3 and tail 7.
            if (head > tail) std::swap(head, tail);
            c.run([&] { twin(in.data(), s.arg, want.data(), head, tail); },
                  [&] { kernel(in.data(), s.arg, got.data(), head, tail); });
            if (!same_guarded(
                    c, want, got,
                    "n " + std::to_string(n) + " head " + std::to_string(head) + " tail " + std::to_string(tail)))
                return;
        }
    }
}

// The same comparison as check_lane_op, with a 64-bit mask in place of head and tail. The mask is
// drawn at full size for every length and is not cut down for the short ones.
void check_lane_blocks(d4_lanes_blocks_fn* kernel, d4_lanes_blocks_fn* twin, check_context& c, op_kind kind)
{
    const int32_t L = lanes_now;
    for (int32_t n : {16, 32, 64, 160, 512}) {
        for (int32_t round = 0; round < c.cases(10); ++round) {
            const op_shape s = shape_of(kind, n);
            guarded<float> in = random_block(c, static_cast<size_t>(s.in * L));
            guarded<float> want = random_block(c, static_cast<size_t>(s.out * L)), got(want);
            const uint64_t blocks = random_blocks(c);
            c.run([&] { twin(in.data(), s.arg, want.data(), blocks); },
                  [&] { kernel(in.data(), s.arg, got.data(), blocks); });
            // The mask is printed in decimal, so a failing case can be rebuilt from the label.
            if (!same_guarded(c, want, got, "n " + std::to_string(n) + " blocks " + std::to_string(blocks))) return;
        }
    }
}

// Lanes of alternating coefficients around the limits (each lane a column), zeros of both signs,
// NaN and infinities among them.
void column_runs(check_context& c, float* x, size_t n, int32_t lanes)
{
    // One base from 10 to 209 is drawn per call and each coefficient adds 0 to 39, so the ordinary
    // magnitudes lie between 10 and 248.
    const float magnitude = static_cast<float>(10 + c.below(200));
    for (size_t i = 0; i < n; ++i) {
        // The sign depends on the row, i / lanes, so neighbours down a column alternate while all
        // lanes of a row agree. With 4 lanes, floats 0 to 3 are negative and 4 to 7 positive.
        const float sign = ((i / static_cast<size_t>(lanes)) % 2 != 0) ? 1.0f : -1.0f;
        float v = sign * (magnitude + static_cast<float>(c.below(40)));
        // Five draws in 24 replace the ordinary value. The infinity and the flipped value take the
        // sign opposite to their row's, which breaks the alternation and so ends runs at different
        // places in different lanes.
        switch (c.below(24)) {
            case 0: v = 0.0f; break;
            case 1: v = -0.0f; break;
            case 2: v = std::numeric_limits<float>::quiet_NaN(); break;
            case 3: v = -sign * std::numeric_limits<float>::infinity(); break;
            case 4: v = -v; break;
            default: break;
        }
        x[i] = v;
    }
}

// Against magnitudes of 10 to 248, 20 and 100 can fall among the coefficients, 0 lies below all
// the ordinary ones, and 250 and 1.0e9 lie above every finite one.
const float limits[] = {0.0f, 20.0f, 100.0f, 250.0f, 1.0e9f};

// call takes a flag, true for the twin and false for the kernel, and always a block mask. That
// lets the plain and the masked kernel share this check although their arguments differ.
template <typename Call>
void check_column_suppress(check_context& c, Call call)
{
    const size_t n = 512 * static_cast<size_t>(lanes_now);
    for (int32_t round = 0; round < c.cases(60); ++round) {
        guarded<float> want(n, -7.0f);
        column_runs(c, want.data(), n, lanes_now);
        // The line is changed in place, so got must be copied after column_runs has filled want
        // and before either side runs.
        guarded<float> got(want), want_scratch(n, 0.0f), got_scratch(n, 0.0f);
        const float same = limits[c.below(5)], opposite = limits[c.below(5)];
        const uint64_t blocks = random_blocks(c);
        // The run overwrites the line, so its input is kept here for counting what was zeroed.
        const std::vector<float> before = want.inside();
        c.run([&] { call(true, want.data(), want_scratch.data(), same, opposite, blocks); },
              [&] { call(false, got.data(), got_scratch.data(), same, opposite, blocks); });
        // The scratch rows may be left as anything; the line is compared whole.
        if (!same_guarded(c, want, got, "round " + std::to_string(round) + " blocks " + std::to_string(blocks))) return;
        if (!c.bench && (!want_scratch.intact() || !got_scratch.intact())) {
            c.fail("the scratch written outside its rows");
            return;
        }
        // Counted on the twin's line. Coefficients that were already zero do not count, with
        // either sign, since -0.0f == 0.0f; a NaN turned into zero does.
        for (size_t i = 0; i < n; ++i) c.count("a coefficient zeroed", want[i] == 0.0f && before[i] != 0.0f ? 1 : 0);
    }
    // Requires that the inputs really caused suppression; lines that come through unchanged on
    // both sides would match without testing much.
    c.at_least("a coefficient zeroed", 1000);
}

// The column streams of `width` columns (1 to 3 lane groups) of h rows, fed a few rows at a time,
// every output row and the stream's state compared at the end.
void check_stream(column_stream_fn* kernel, column_stream_fn* twin, check_context& c)
{
    struct stream_case {
        int32_t h;
        float gain;
        int32_t rows_at_once;
    };
    // Most heights are not multiples of their feed size, so the last feed is short: 477 rows fed
    // by 7 end with 1 row, and 100 fed by 3 as well.
    const stream_case cases[] = {{16, 0.4f, 4},  {17, 1.6f, 1},  {100, 0.0f, 3}, {255, 0.04f, 2},
                                 {300, 2.0f, 1}, {479, 0.4f, 8}, {480, 3.6f, 8}, {477, 0.4f, 7}};
    int32_t index = 0;
    for (const stream_case& sc : cases) {
        if (c.bench && sc.h != 480) continue;
        // The widths go round 1, 2 and 3 lane groups, so with 8 lanes they are 8, 16, 24 and then
        // 8 again. A bench run skips the other cases before index moves and uses one group.
        const int32_t W = lanes_now * (1 + index++ % 3);
        column_stream_bounds bounds;
        if (!column_stream_bounds_for(sc.h, sc.gain, bounds)) {
            c.fail("no stream for h " + std::to_string(sc.h));
            return;
        }
        std::vector<float> columns(1024 * static_cast<size_t>(W), 0.0f);
        for (int32_t i = 0; i < sc.h * W; ++i) columns[static_cast<size_t>(i)] = random_sample(c);
        const size_t state_n = static_cast<size_t>(column_stream_entries) * static_cast<size_t>(W);
        guarded<float> want_state(state_n, 7.0f);
        // Before the first call the state rows from column_stream_kept on are zero, and the rows
        // below it hold 7. got_state is copied after this, so both streams start from the same
        // state.
        for (size_t i = static_cast<size_t>(column_stream_kept) * W; i < state_n; ++i) want_state[i] = 0.0f;
        guarded<float> got_state(want_state);
        std::vector<float> want_rows(columns.size(), 5.0f), got_rows(want_rows);
        // The output is a ring of 16 rows: row r is found in slot r % 16, so row 20 is in slot 4.
        guarded<float> want_out(16 * static_cast<size_t>(W), 3.0f), got_out(want_out);
        column_stream_progress want_progress{}, got_progress{};
        // Runs one whole column stream with f. State, ring, progress and collected rows are passed
        // in, so twin and kernel share nothing but the input columns and the bounds.
        auto stream = [&](column_stream_fn* f, guarded<float>& state, guarded<float>& out, column_stream_progress& p,
                          std::vector<float>& rows) {
            int32_t rows_in = 0, rows_out = 0, calls = 0;
            // The limit of 4096 calls ends the loop if a stream stops finishing rows; a row that
            // was not delivered keeps its fill of 5.
            while (rows_out < sc.h && calls++ < 4 * 1024) {
                const int32_t count = std::min(sc.rows_at_once, sc.h - rows_in);
                for (int32_t r = rows_in; r < rows_in + count; ++r)
                    column_stream_put_row(state.data(), W, r, columns.data() + static_cast<size_t>(r) * W);
                // Once all rows are in, count is 0 and rows_in steps to h + 1; on the next pass
                // count is -1 and brings it back to h. No row is put in either pass, and the min
                // in the call below holds the number at h while the last rows are drained.
                rows_in += count + (count == 0 ? 1 : 0);
                // The stream is told how many rows have been put in total, not how many are new.
                f(state.data(), W, p, bounds, std::min(rows_in, sc.h), out.data(), 16, W);
                const int32_t done = column_stream_rows_done(p, bounds);
                // Finished rows are taken out before the next call, because later rows reuse their
                // slots. This holds as long as no call finishes more than 16 rows.
                for (; rows_out < done; ++rows_out)
                    std::memcpy(rows.data() + static_cast<size_t>(rows_out) * W,
                                out.data() + static_cast<size_t>(rows_out % 16) * W, sizeof(float) * W);
            }
        };
        c.run([&] { stream(twin, want_state, want_out, want_progress, want_rows); },
              [&] { stream(kernel, got_state, got_out, got_progress, got_rows); });
        const std::string at = "h " + std::to_string(sc.h) + " width " + std::to_string(W);
        const std::vector<int32_t> wp(want_progress.done, want_progress.done + 6),
            gp(got_progress.done, got_progress.done + 6);
        // State, ring and progress are compared as well as the rows, so a kernel that gives the
        // right rows but leaves a different state behind still fails.
        if (!c.same(want_rows, got_rows, at + " rows") || !same_guarded(c, want_state, got_state, at + " state") ||
            !same_guarded(c, want_out, got_out, at + " out") || !c.same(wp, gp, at + " progress") ||
            !c.same_value(want_progress.ends, got_progress.ends, at + " ends"))
            return;
    }
}

// Lumas below 2^15 in magnitude, as the row loops take them.
int16_t luma(check_context& c)
{
    // The widest draw runs from -32767 to 32767, which leaves out -32768. A quarter lie from 32728
    // to 32767, close to the upper end, and half are ordinary values from 0 to 4095.
    switch (c.below(4)) {
        case 0: return static_cast<int16_t>(c.below(65535) - 32767);
        case 1: return static_cast<int16_t>(32767 - c.below(40));
        default: return static_cast<int16_t>(c.below(4096));
    }
}
template <typename Luma>
std::vector<Luma> luma_row(check_context& c, int32_t count)
{
    std::vector<Luma> row(static_cast<size_t>(count));
    for (Luma& p : row) {
        // The element size separates bare lumas from whole pixels at compile time. Pixels get
        // random chroma, so a kernel that reads the wrong field differs from the twin.
        if constexpr (sizeof(Luma) == sizeof(int16_t)) {
            p = luma(c);
        } else {
            p = {luma(c), random_int16(c), random_int16(c)};
        }
    }
    return row;
}
// Filtered coefficients of either sign, now and then huge or NaN.
std::vector<float> coefficients(check_context& c, int32_t count)
{
    std::vector<float> f(static_cast<size_t>(count));
    for (float& x : f) {
        switch (c.below(20)) {
            case 0: x = std::numeric_limits<float>::quiet_NaN(); break;
            // 3.0e9 is beyond the largest int32_t, 2147483647, so kernel and twin must also agree
            // where a coefficient does not fit a 32-bit integer.
            case 1: x = 3.0e9f * (c.below(2) != 0 ? 1.0f : -1.0f); break;
            default: x = random_sample(c);
        }
    }
    return f;
}
// The counts sit on and beside multiples of 8, 16 and 64; 64 and 65 are the step from one word of
// marks to two.
const int32_t row_counts[] = {1, 2, 7, 8, 9, 16, 17, 63, 64, 65, 200, 719, 720, 1024};

template <typename Luma, typename Fn>
void check_kept(Fn* kernel, Fn* twin, check_context& c)
{
    for (int32_t count : row_counts) {
        for (int32_t round = 0; round < c.cases(4); ++round) {
            const auto p = luma_row<Luma>(c, count), q = luma_row<Luma>(c, count), r = luma_row<Luma>(c, count);
            // Both outputs have their full size whatever the count, so what happens to the floats
            // past a short row is compared too.
            guarded<float> we = random_block(c, d4_lanes_split_floats), wo = random_block(c, d4_lanes_split_floats);
            guarded<float> ge(we), go(wo);
            c.run([&] { twin(p.data(), q.data(), r.data(), count, we.data(), wo.data()); },
                  [&] { kernel(p.data(), q.data(), r.data(), count, ge.data(), go.data()); });
            const std::string at = "count " + std::to_string(count);
            if (!same_guarded(c, we, ge, at + " even") || !same_guarded(c, wo, go, at + " odd")) return;
        }
    }
}

template <typename Luma, typename Fn>
void check_marks(Fn* kernel, Fn* twin, check_context& c)
{
    for (int32_t count : row_counts) {
        for (int32_t round = 0; round < c.cases(6); ++round) {
            const auto p = luma_row<Luma>(c, count), q = luma_row<Luma>(c, count), r = luma_row<Luma>(c, count);
            const std::vector<float> f = coefficients(c, count);
            // The thresholds reach below zero and beyond 65534, the largest difference two values
            // from luma() can have.
            const int32_t choices[] = {-5, 0, 1, 3, 40, 200, 65535, 70000};
            const int32_t threshold = choices[c.below(8)];
            // One bit a pixel, rounded up to whole words: 64 pixels take one word, 65 take two.
            // The unused bits of the last word are compared with the rest.
            const size_t words = static_cast<size_t>((count + 63) / 64);
            guarded<uint64_t> want(words, 0x5a5a5a5a5a5a5a5aull), got(want);
            c.run([&] { twin(p.data(), q.data(), r.data(), f.data(), count, threshold, want.data()); },
                  [&] { kernel(p.data(), q.data(), r.data(), f.data(), count, threshold, got.data()); });
            if (!same_guarded(c, want, got,
                              "count " + std::to_string(count) + " threshold " + std::to_string(threshold)))
                return;
            // Reads the twin's marks for the pixels of the row only: pixel 70 is bit 6 of word 1.
            for (int32_t j = 0; j < count; ++j)
                c.count((want[static_cast<size_t>(j / 64)] >> (j % 64) & 1u) != 0 ? "a mark set" : "a mark clear");
        }
    }
    // Both outcomes must be common, or the check would pass on rows where every mark is the same.
    c.at_least("a mark set", 500);
    c.at_least("a mark clear", 500);
}

// Fills 2 * pairs integers, head before tail in each pair, with 0 <= head <= tail <= count. About
// one pair in four has both at the count.
void random_bounds(check_context& c, int32_t* b, int32_t pairs, int32_t count)
{
    for (int32_t k = 0; k < pairs; ++k) {
        int32_t head = c.below(count + 1), tail = c.below(count + 1);
        if (head > tail) std::swap(head, tail);
        if (c.below(4) == 0) head = tail = count;
        b[2 * k] = head;
        b[2 * k + 1] = tail;
    }
}

void add_lanes(std::deque<kind_check>& kinds)
{
    kind_builder<d4_lanes_kernels> k = add_kind<d4_lanes_kernels>(
        kinds, "d4_lanes", &d4_lanes_kernels::forward, 0,
        [](d4_lanes_kernels& t, cpu_set set) { d4_lanes_kernels_init(t, set); },
        [](const d4_lanes_kernels& t) {
            // The lookup also stores the lane count, since the generators size and lay out their
            // blocks by lanes_now and are not handed the table.
            lanes_now = t.lanes;
            return twin_of(t);
        });
    const struct {
        const char* name;
        d4_lanes_fn* d4_lanes_kernels::*field;
        op_kind kind;
    } ops[] = {
        {"forward", &d4_lanes_kernels::forward, op_kind::forward},
        {"inverse", &d4_lanes_kernels::inverse, op_kind::inverse},
        {"approx_forward", &d4_lanes_kernels::approx_forward, op_kind::approx_forward},
        {"approx_inverse", &d4_lanes_kernels::approx_inverse, op_kind::approx_inverse},
        {"forward_over_zeros", &d4_lanes_kernels::forward_over_zeros, op_kind::forward},
        {"inverse_over_zeros", &d4_lanes_kernels::inverse_over_zeros, op_kind::inverse},
        {"approx_forward_over_zeros", &d4_lanes_kernels::approx_forward_over_zeros, op_kind::approx_forward},
        {"approx_inverse_over_zeros", &d4_lanes_kernels::approx_inverse_over_zeros, op_kind::approx_inverse},
    };
    for (const auto& op : ops) {
        // The lambda copies kind instead of holding op, which refers to an array that ends with
        // this function.
        const op_kind kind = op.kind;
        k.member<d4_lanes_fn>(op.name, op.field, [=](d4_lanes_fn* kernel, d4_lanes_fn* twin, check_context& c) {
            check_lane_op(kernel, twin, c, kind);
        });
    }
    const struct {
        const char* name;
        d4_lanes_blocks_fn* d4_lanes_kernels::*field;
        op_kind kind;
    } block_ops[] = {
        {"forward_blocks", &d4_lanes_kernels::forward_blocks, op_kind::forward},
        {"inverse_blocks", &d4_lanes_kernels::inverse_blocks, op_kind::inverse},
        {"approx_forward_blocks", &d4_lanes_kernels::approx_forward_blocks, op_kind::approx_forward},
        {"approx_inverse_blocks", &d4_lanes_kernels::approx_inverse_blocks, op_kind::approx_inverse},
    };
    for (const auto& op : block_ops) {
        const op_kind kind = op.kind;
        k.member<d4_lanes_blocks_fn>(op.name, op.field,
                                     [=](d4_lanes_blocks_fn* kernel, d4_lanes_blocks_fn* twin, check_context& c) {
                                         check_lane_blocks(kernel, twin, c, kind);
                                     });
    }
    k.member<column_stream_fn>("stream_columns", &d4_lanes_kernels::stream_columns, check_stream);
    k.member<column_suppress_fn>("suppress_column", &d4_lanes_kernels::suppress_column,
                                 [](column_suppress_fn* kernel, column_suppress_fn* twin, check_context& c) {
                                     // This kernel has no mask argument, so the adapter drops the
                                     // one it is given, and the mask in a failure's label means
                                     // nothing for it.
                                     check_column_suppress(c, [&](bool t, float* l, float* s, float a, float b,
                                                                  uint64_t) { (t ? twin : kernel)(l, s, a, b); });
                                 });
    k.member<column_suppress_blocks_fn>(
        "suppress_column_blocks", &d4_lanes_kernels::suppress_column_blocks,
        [](column_suppress_blocks_fn* kernel, column_suppress_blocks_fn* twin, check_context& c) {
            check_column_suppress(c, [&](bool t, float* l, float* s, float a, float b, uint64_t blocks) {
                (t ? twin : kernel)(l, s, a, b, blocks);
            });
        });
    // The same check serves whole pixels here and bare 16-bit lumas in the next member; only the
    // row type changes.
    k.member<kept_row_fn>("kept_row", &d4_lanes_kernels::kept_row, check_kept<PIXEL_YC, kept_row_fn>);
    k.member<kept_row_lumas_fn>("kept_row_lumas", &d4_lanes_kernels::kept_row_lumas,
                                check_kept<int16_t, kept_row_lumas_fn>);
    k.member<rebuilt_row_fn>(
        "rebuilt_row", &d4_lanes_kernels::rebuilt_row,
        [](rebuilt_row_fn* kernel, rebuilt_row_fn* twin, check_context& c) {
            for (int32_t count : row_counts) {
                for (int32_t round = 0; round < c.cases(4); ++round) {
                    const auto p = luma_row<PIXEL_YC>(c, count), q = luma_row<PIXEL_YC>(c, count),
                               r = luma_row<PIXEL_YC>(c, count);
                    const std::vector<float> f = coefficients(c, count);
                    guarded<float> want = random_block(c, static_cast<size_t>(count)), got(want);
                    c.run([&] { twin(p.data(), q.data(), r.data(), f.data(), count, want.data()); },
                          [&] { kernel(p.data(), q.data(), r.data(), f.data(), count, got.data()); });
                    if (!same_guarded(c, want, got, "count " + std::to_string(count))) return;
                }
            }
        });
    k.member<rebuilt_luma_row_fn>(
        "rebuilt_luma_row", &d4_lanes_kernels::rebuilt_luma_row,
        [](rebuilt_luma_row_fn* kernel, rebuilt_luma_row_fn* twin, check_context& c) {
            for (int32_t count : row_counts) {
                for (int32_t round = 0; round < c.cases(4); ++round) {
                    const auto p = luma_row<PIXEL_YC>(c, count), q = luma_row<PIXEL_YC>(c, count),
                               r = luma_row<PIXEL_YC>(c, count);
                    const std::vector<float> f = coefficients(c, count);
                    const std::vector<PIXEL_YC> before = luma_row<PIXEL_YC>(c, count);
                    guarded<PIXEL_YC> want(static_cast<size_t>(count), PIXEL_YC{0x5a5a, -7, 0x1234});
                    // The output begins as a row of random pixels, so chroma differs from pixel to
                    // pixel and is compared along with the luma.
                    for (int32_t j = 0; j < count; ++j) want[static_cast<size_t>(j)] = before[static_cast<size_t>(j)];
                    guarded<PIXEL_YC> got(want);
                    c.run([&] { twin(p.data(), q.data(), r.data(), f.data(), count, want.data()); },
                          [&] { kernel(p.data(), q.data(), r.data(), f.data(), count, got.data()); });
                    if (!same_guarded(c, want, got, "count " + std::to_string(count))) return;
                }
            }
        });
    k.member<rebuilt_mark_row_fn>("rebuilt_mark_row", &d4_lanes_kernels::rebuilt_mark_row,
                                  check_marks<PIXEL_YC, rebuilt_mark_row_fn>);
    k.member<rebuilt_mark_row_lumas_fn>("rebuilt_mark_row_lumas", &d4_lanes_kernels::rebuilt_mark_row_lumas,
                                        check_marks<int16_t, rebuilt_mark_row_lumas_fn>);
    k.member<analyse_row_fn>(
        "analyse_row", &d4_lanes_kernels::analyse_row,
        [](analyse_row_fn* kernel, analyse_row_fn* twin, check_context& c) {
            for (int32_t round = 0; round < c.cases(40); ++round) {
                guarded<float> we = random_block(c, d4_lanes_split_floats), wo = random_block(c, d4_lanes_split_floats);
                // The even and odd halves are copied for the kernel and compared after the run, so
                // any change the row analysis makes to them has to match the twin's.
                guarded<float> ge(we), go(wo);
                int32_t bounds[6];
                // Three head and tail pairs, one after another in bounds, each within 0 to 512.
                random_bounds(c, bounds, 3, 512);
                guarded<float> work(d4_lanes_row_work_floats, 0.0f), work2(work);
                guarded<float> wd = random_block(c, 512), wa = random_block(c, 512), wl = random_block(c, 512);
                guarded<float> gd(wd), ga(wa), gl(wl);
                c.run([&] { twin(we.data(), wo.data(), bounds, work.data(), wd.data(), wa.data(), wl.data()); },
                      [&] { kernel(ge.data(), go.data(), bounds, work2.data(), gd.data(), ga.data(), gl.data()); });
                const std::string at = "round " + std::to_string(round);
                // The work area is scratch: its contents may differ, and only the kernel's guards
                // are looked at. The comma expression reports the failure and yields true, so this
                // case returns like the others.
                if (!same_guarded(c, wd, gd, at + " details") ||
                    !same_guarded(c, wa, ga, at + " late approximations") ||
                    !same_guarded(c, wl, gl, at + " late details") || !same_guarded(c, we, ge, at + " even") ||
                    !same_guarded(c, wo, go, at + " odd") ||
                    (!c.bench && !work2.intact() && (c.fail(at + " work written outside"), true)))
                    return;
            }
        });
    k.member<synthesise_row_fn>(
        "synthesise_row", &d4_lanes_kernels::synthesise_row,
        [](synthesise_row_fn* kernel, synthesise_row_fn* twin, check_context& c) {
            for (int32_t round = 0; round < c.cases(40); ++round) {
                // Approximations and details are not copied: both runs read the same buffers, the
                // twin's and the kernel's results going to want and got.
                guarded<float> approx = random_block(c, 512), details = random_block(c, 512);
                int32_t bounds[4];
                // Two pairs here, where the analysis takes three.
                random_bounds(c, bounds, 2, 512);
                guarded<float> work(d4_lanes_row_work_floats, 0.0f), work2(work);
                guarded<float> want = random_block(c, 512), got(want);
                c.run([&] { twin(approx.data(), details.data(), bounds, work.data(), want.data()); },
                      [&] { kernel(approx.data(), details.data(), bounds, work2.data(), got.data()); });
                if (!same_guarded(c, want, got, "round " + std::to_string(round))) return;
                if (!c.bench && !work2.intact()) return c.fail("work written outside its floats");
            }
        });
}

}  // namespace

// Gives other source files a way in to add_lanes, which is local to this one.
void add_lanes_kinds(std::deque<kind_check>& kinds) { add_lanes(kinds); }
