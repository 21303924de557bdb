// The pixel stages on the fast path: the change mask, the repair pass with its classifier and the
// luma restore pass, with the plain stages' results. Everything here is integer arithmetic, so
// sums may be formed in any order. The masks are bit rows, so that the clean-up steps judge 64
// pixels with a few word operations; the repair pass judges eight candidates at once where the
// processor allows (pipeline/pixel_kernels.h), else one at a time with a classifier that stops at
// the first test that rules a repair out.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "passes/fast/fast_passes.h"
#include "pipeline/mask_bits.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "pipeline/stage_support.h"
#include "state/filter_state.h"

namespace {

// The row work space: the luma restore's bit rows (three rows of flags and two of changed pixels),
// one byte per row saying whether the repair pass marked anything in it, a row of zero marks
// standing in for the rows without, a row of the repair pass's candidates by groups of eight, and
// its split rows: five rows of each of five frames, three planes each. Every part starts at a
// multiple of 64 bytes.
struct stage_rows {
    uint64_t* luma_bits;   // 5 x mask_words(w)
    uint8_t* row_marked;   // h
    uint64_t* zero_marks;  // mask_words(w)
    uint64_t* group_bits;  // mask_words(w)
    int16_t* planes;       // 75 x plane_length(w)
    // The repair pass's luma changes, h x mask_words(w) each: the pixels whose luma it changed by
    // more than the luma restore's threshold, and those whose luma it changed at all (or gave back).
    uint64_t* strong_changes;
    uint64_t* luma_changes;
};

size_t round_up64(size_t n) { return (n + 63) / 64 * 64; }

// The split rows hold the columns a group of eight reads beyond the last inner column.
size_t plane_length(int32_t w) { return (static_cast<size_t>(w > 0 ? w : 0) + 16 + 15) / 16 * 16; }

struct stage_row_layout {
    size_t luma_bits, row_marked, zero_marks, group_bits, planes, strong_changes, luma_changes, total;
};

stage_row_layout stage_row_layout_of(int32_t w, int32_t h)
{
    const size_t height = h > 0 ? static_cast<size_t>(h) : 0;
    stage_row_layout l{};
    l.luma_bits = 0;
    l.row_marked = round_up64(5 * 8 * static_cast<size_t>(mask_words(w)));
    l.zero_marks = l.row_marked + round_up64(height);
    l.group_bits = l.zero_marks + round_up64(8 * static_cast<size_t>(mask_words(w)));
    l.planes = l.group_bits + round_up64(8 * static_cast<size_t>(mask_words(w)));
    l.strong_changes = l.planes + round_up64(75 * 2 * plane_length(w));
    l.luma_changes = l.strong_changes + round_up64(8 * static_cast<size_t>(mask_words(w)) * height);
    l.total = l.luma_changes + round_up64(8 * static_cast<size_t>(mask_words(w)) * height);
    return l;
}

size_t stage_row_bytes(int32_t w, int32_t h) { return stage_row_layout_of(w, h).total; }

stage_rows stage_rows_of(uint8_t* rows, int32_t w, int32_t h)
{
    const stage_row_layout l = stage_row_layout_of(w, h);
    return stage_rows{
        reinterpret_cast<uint64_t*>(rows + l.luma_bits),   rows + l.row_marked,
        reinterpret_cast<uint64_t*>(rows + l.zero_marks),  reinterpret_cast<uint64_t*>(rows + l.group_bits),
        reinterpret_cast<int16_t*>(rows + l.planes),       reinterpret_cast<uint64_t*>(rows + l.strong_changes),
        reinterpret_cast<uint64_t*>(rows + l.luma_changes)};
}

void release_stage_buffers(filter_state& st)
{
    for (void*& b : st.stage_block) {
        std::free(b);
        b = nullptr;
    }
    st.stage_pixels = st.stage_row_bytes = 0;
}

}  // namespace

bool take_fast_stage_buffers(filter_state& st, frame_buffer_alloc_fn* alloc, int32_t w, int32_t h, int32_t max_w,
                             fast_stage_buffers& b)
{
    const size_t rows = static_cast<size_t>(h > 0 ? h : 0);
    const size_t pixels = rows * static_cast<size_t>(max_w > 0 ? max_w : 0);
    const size_t mask_bytes = rows * static_cast<size_t>(mask_words(w)) * sizeof(uint64_t);
    // One size for the three masks; a frame without pixels still gets real (empty) buffers, since
    // calloc(0, ...) may answer null.
    size_t block = pixels > mask_bytes ? pixels : mask_bytes;
    block = block > 0 ? block : 1;
    const size_t row_bytes = stage_row_bytes(w, h);
    if (st.stage_block[3] == nullptr || st.stage_pixels < block || st.stage_row_bytes < row_bytes) {
        release_stage_buffers(st);
        const size_t sizes[4] = {block, block, block, row_bytes};
        for (int k = 0; k < 4; ++k) {
            st.stage_block[k] = (alloc != nullptr ? alloc : std::calloc)(sizes[k], 1);
            if (st.stage_block[k] == nullptr) {
                release_stage_buffers(st);
                return false;
            }
        }
        st.stage_pixels = block;
        st.stage_row_bytes = row_bytes;
    }
    b.mask_scratch = static_cast<uint64_t*>(st.stage_block[0]);
    b.change_mask = static_cast<uint64_t*>(st.stage_block[1]);
    b.repair_marks = static_cast<uint64_t*>(st.stage_block[2]);
    b.rows = static_cast<uint8_t*>(st.stage_block[3]);
    return true;
}

namespace {

// The change mask's clean-up, taking rows as their raw marks in mask_scratch become final. The
// five steps go back and forth between the two buffers, each a row behind the one before it: a
// step's row r reads rows r - 1 .. r + 1 of the step before, and overwrites a row that step no
// longer reads. Border rows are never written, so they count as final from the start.
struct clean_up {
    const pixel_kernels& k;
    uint64_t* mask_scratch;
    uint64_t* change_mask;
    int32_t w, h;
    int32_t done[5];  // rows from the top that each step has finished
};

clean_up start_clean_up(const pixel_kernels& k, uint64_t* mask_scratch, uint64_t* change_mask, int32_t w, int32_t h)
{
    // change_mask's border is 0 from the first prune on; mask_scratch keeps its raw border marks.
    const size_t rows = h > 0 ? static_cast<size_t>(h) : 0;
    std::memset(change_mask, 0, sizeof(uint64_t) * static_cast<size_t>(mask_words(w)) * rows);
    return clean_up{k, mask_scratch, change_mask, w, h, {0, 0, 0, 0, 0}};
}

// Rows 0 .. raw_rows - 1 of the raw marks are final; afterwards rows 0 .. done[4] - 1 of
// change_mask are.
void clean_rows_upto(clean_up& c, int32_t raw_rows)
{
    static constexpr clean_rule rules[5] = {clean_rule::prune_end, clean_rule::prune_isolated, clean_rule::fill_gap,
                                            clean_rule::prune_end, clean_rule::fill_gap};
    int32_t ready = raw_rows;
    for (int32_t s = 0; s < 5; ++s) {
        const uint64_t* src = s % 2 == 0 ? c.mask_scratch : c.change_mask;
        uint64_t* dst = s % 2 == 0 ? c.change_mask : c.mask_scratch;
        const int32_t target = ready >= c.h ? c.h : std::max(0, ready - 1);
        if (target > c.done[s]) {
            c.k.clean_step(rules[s], src, dst, c.w, c.h, c.done[s], target);
            c.done[s] = target;
        }
        ready = c.done[s];
    }
}

}  // namespace

void build_change_mask_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, uint64_t* mask_scratch,
                            uint64_t* change_mask, const pixel_kernels& k)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const int32_t words = mask_words(w);
    const int32_t mask_threshold = t.mask;

    // Every mark is written, so the buffer needs no clearing beforehand.
    for (int32_t i = 0; i < h; ++i) {
        k.luma_change_bits(proc_info->ycp_edit + pixel_index(i, 0, max_w),
                           proc_info->ycp_temp + pixel_index(i, 0, max_w), w, mask_threshold,
                           mask_scratch + pixel_index(i, 0, words), nullptr);
    }
    clean_up c = start_clean_up(k, mask_scratch, change_mask, w, h);
    clean_rows_upto(c, h);
}

namespace {

// Chunks as narrow as 16 columns (about two cache lines of pixels) and at most 64 to a row. Rows
// with candidates have them in a few runs of columns, which the split takes a run of adjacent
// chunks at a time: narrow chunks leave out more of the columns no group reads.
int32_t split_chunk_shift(int32_t w)
{
    int32_t shift = 4;
    while ((int64_t{64} << shift) < w) ++shift;
    return shift;
}

// The repair pass's split rows: frame f's row r sits in slot r % 5 of f, so the five rows around
// any row i are held at once. A row is split in chunks of columns, only where a group of
// candidates reads it, and each chunk once for all the rows that read it.
struct split_rows {
    const pixel_kernels& kernels;
    const PIXEL_YC* frames[5];
    int32_t w, max_w;
    int16_t* planes;
    size_t length;
    int32_t chunk_shift;    // chunks of 2^chunk_shift columns, at most 64 to a row
    int32_t held[5][5];     // the row in each slot, -1 for none
    uint64_t split[5][5];   // the slot's chunks split so far
    uint64_t narrow[5][5];  // those of them split with every value in the narrow range

    int16_t* plane(int32_t f, int32_t slot, int32_t k) const
    {
        return planes + (static_cast<size_t>(f * 5 + slot) * 3 + static_cast<size_t>(k)) * length;
    }
    // Chunks of columns lo .. hi, both within the row.
    uint64_t chunks(int32_t lo, int32_t hi) const
    {
        const int32_t a = lo >> chunk_shift, b = hi >> chunk_shift;
        const uint64_t upto_b = b == 63 ? ~uint64_t{0} : (uint64_t{1} << (b + 1)) - 1;
        return upto_b & ~((uint64_t{1} << a) - 1);
    }
    // visit(lo, end, run) for the columns lo .. end - 1 of each run of adjacent chunks (their bits
    // in run), left to right.
    template <typename Visit>
    void spans(uint64_t chunks, Visit visit) const
    {
        while (chunks != 0) {
            const int32_t first = __builtin_ctzll(chunks);
            const uint64_t from_first = chunks >> first;
            const int32_t count = ~from_first == 0 ? 64 - first : __builtin_ctzll(~from_first);
            const uint64_t run = (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
            const int32_t lo = first << chunk_shift;
            const int32_t end = std::min((first + count) << chunk_shift, w);
            visit(lo, end, run);
            chunks &= ~run;
        }
    }
    void hold(int32_t f, int32_t r, uint64_t wanted)
    {
        const int32_t slot = r % 5;
        if (held[f][slot] != r) {
            held[f][slot] = r;
            split[f][slot] = 0;
            narrow[f][slot] = 0;
        }
        const uint64_t missing = wanted & ~split[f][slot];
        if (missing == 0) return;
        int16_t* y = plane(f, slot, 0);
        int16_t* cb = plane(f, slot, 1);
        int16_t* cr = plane(f, slot, 2);
        const PIXEL_YC* src = frames[f] + pixel_index(r, 0, max_w);
        spans(missing, [&](int32_t lo, int32_t end, uint64_t run) {
            if (kernels.split_row(src + lo, end - lo, y + lo, cb + lo, cr + lo)) narrow[f][slot] |= run;
            if (end == w) {
                // A group at the right edge reads up to seven columns past the row (zeros, in the
                // narrow range too); those pixels are no candidates, but what they read is defined.
                std::memset(y + w, 0, 8 * sizeof(int16_t));
                std::memset(cb + w, 0, 8 * sizeof(int16_t));
                std::memset(cr + w, 0, 8 * sizeof(int16_t));
            }
        });
        split[f][slot] |= wanted;
    }
    // Hints for the lines of row r of frames f_lo .. f_hi - 1 in the chunks of `wanted` that are not
    // in `asked` yet, which takes them. The pass asks a group's chunks at a time, as it judges the
    // candidates two rows above: this processor takes only so many misses at once, and with a whole
    // row's hints at once it waited on the hints themselves. (A function whose only effect is a hint
    // may be dropped by the compiler as one without effect; this one keeps `asked`.)
    void ask_ahead(int32_t r, uint64_t wanted, int32_t f_lo, int32_t f_hi, uint64_t& asked) const
    {
        const uint64_t ask = wanted & ~asked;
        asked |= ask;
        for (uint64_t c = ask; c != 0; c &= c - 1) {
            const int32_t lo = __builtin_ctzll(c) << chunk_shift;
            const int32_t end = std::min(lo + (int32_t{1} << chunk_shift), w);
            const int32_t bytes = (end - lo) * static_cast<int32_t>(sizeof(PIXEL_YC));
            for (int32_t f = f_lo; f < f_hi; ++f) {
                const char* const p = reinterpret_cast<const char*>(frames[f] + pixel_index(r, lo, max_w));
                for (int32_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
                __builtin_prefetch(p + bytes - 1);
            }
        }
    }
    // The rows of frames n-1 .. n+1 around row i and, for the shifted tries, rows i-2, i, i+2 of
    // frames n-2 and n+2, split over the chunks wanted.
    repair_rows around(int32_t i, bool shifted_tries, uint64_t wanted)
    {
        repair_rows rows{};
        for (int32_t f = 0; f < 5; ++f) {
            const bool outer = f == 0 || f == 4;
            if (outer && !shifted_tries) continue;
            for (int32_t r = -2; r <= 2; ++r) {
                if (outer && (r == -1 || r == 1)) continue;
                hold(f, i + r, wanted);
                for (int32_t k = 0; k < 3; ++k) rows.plane[f][2 + r][k] = plane(f, (i + r) % 5, k);
            }
        }
        return rows;
    }
    // The chunks in the narrow range in every row that around(i, shifted_tries, ..) handed in.
    uint64_t narrow_around(int32_t i, bool shifted_tries) const
    {
        uint64_t all = ~uint64_t{0};
        for (int32_t f = shifted_tries ? 0 : 1; f < (shifted_tries ? 5 : 4); ++f) {
            const bool outer = f == 0 || f == 4;
            for (int32_t r = -2; r <= 2; ++r) {
                if (!outer || (r != -1 && r != 1)) all &= narrow[f][(i + r) % 5];
            }
        }
        return all;
    }
};

// The repair pass as a record, so that it can take its rows a band at a time, each as soon as its
// change mask is final: every row's candidates are judged in order, then the scene-change clean-up
// runs over the whole frame.
struct repair_run {
    const pixel_kernels& kern;
    int32_t w, h, max_w, words;
    PIXEL_YC* temp;
    const uint64_t* change_mask;
    uint64_t* repair_marks;
    bool scene_change, show_check;
    classifier_thresholds t;
    int32_t scene_change_repairs;  // the clean-up undoes every shifted repair of a frame keeping fewer
    int32_t restore_threshold;     // the luma restore's, for the changes the pass records
    stage_rows work;
    split_rows split;
    int32_t shifted_repairs = 0;
    int32_t next_row = 0;      // the first row not yet taken
    int32_t ring_next = 2;     // the first row the scene-change ring rule has not yet taken
    int32_t restore_next = 1;  // the first row the luma restore has not yet taken
};

void start_repair(repair_run& run)
{
    std::memset(run.work.row_marked, 0, static_cast<size_t>(run.h > 0 ? run.h : 0));
    std::memset(run.work.zero_marks, 0, sizeof(uint64_t) * static_cast<size_t>(run.words));
    for (auto& f : run.split.held) {
        for (int32_t& r : f) r = -1;
    }
}

repair_run make_repair_run(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                           const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                           const uint64_t* change_mask, uint64_t* repair_marks, uint8_t* rows,
                           const pixel_kernels& kern)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const stage_rows work = stage_rows_of(rows, w, h);
    return repair_run{
        .kern = kern,
        .w = w,
        .h = h,
        .max_w = proc_info->max_w,
        .words = mask_words(w),
        .temp = proc_info->ycp_temp,
        .change_mask = change_mask,
        .repair_marks = repair_marks,
        .scene_change = t.scene_change,
        .show_check = t.show_check,
        .t = t.classifier,
        .scene_change_repairs = t.scene_change_repairs,
        .restore_threshold = t.luma_change,
        .work = work,
        .split = split_rows{.kernels = kern,
                            .frames = {prev2_frame, prev_frame, proc_info->ycp_edit, next_frame, next2_frame},
                            .w = w,
                            .max_w = proc_info->max_w,
                            .planes = work.planes,
                            .length = plane_length(w),
                            .chunk_shift = split_chunk_shift(w),
                            .held = {},
                            .split = {},
                            .narrow = {}},
    };
}

// Row i of the repair pass while its candidates are judged: its change mask bits, its marks of
// shifted repairs, the row being built and frame n's, and the luma restore's flags it records.
struct repair_row {
    repair_run& run;
    int32_t i;
    const uint64_t* bits;
    uint64_t* marks_out;
    PIXEL_YC* temp_row;
    const PIXEL_YC* edit_row;
    uint64_t* changed;  // pixels whose luma the pass changed
    uint64_t* strong;   // those changed by more than the restore threshold
};

// The luma restore's flags of a pixel the pass has written.
void record_change(const repair_row& row, int32_t j)
{
    const uint64_t bit = uint64_t{1} << (j % 64);
    if (row.temp_row[j].y != row.edit_row[j].y) row.changed[j / 64] |= bit;
    if (beyond(row.temp_row[j].y, row.edit_row[j].y, row.run.restore_threshold)) row.strong[j / 64] |= bit;
}

void settled_first(const repair_row& row, int32_t j)
{
    if (row.run.show_check) {
        row.temp_row[j].cb = check_full_chroma;
        row.temp_row[j].cr = 0;
    }
}

void settled_shifted(const repair_row& row, int32_t j)
{
    repair_run& run = row.run;
    uint8_t* const row_has_marks = run.work.row_marked;
    // A row's marks are cleared when it takes its first one.
    if (row_has_marks[row.i] == 0) std::memset(row.marks_out, 0, sizeof(uint64_t) * static_cast<size_t>(run.words));
    row.marks_out[j / 64] |= uint64_t{1} << (j % 64);
    row_has_marks[row.i] = 1;
    ++run.shifted_repairs;
    if (run.show_check) {
        row.temp_row[j].cb = 0;
        row.temp_row[j].cr = check_full_chroma;
    }
}

// Up to sixteen bits from column j0 on into a row of words.
void or_bits(uint64_t* row_bits, int32_t j0, uint32_t bits)
{
    const int32_t shift = j0 % 64;
    row_bits[j0 / 64] |= uint64_t{bits} << shift;
    if (shift > 48 && (bits >> (64 - shift)) != 0) row_bits[j0 / 64 + 1] |= uint64_t{bits} >> (64 - shift);
}

// A group kernel's results for the pixels from j0 on: their flags, and the marks and colours of
// the settled ones.
void take_group_result(const repair_row& row, int32_t j0, const repair_group_result& r)
{
    or_bits(row.changed, j0, r.moved);
    or_bits(row.strong, j0, r.strong);
    for (uint32_t settled = row.run.show_check ? r.first | r.shifted : r.shifted; settled != 0;
         settled &= settled - 1) {
        const int32_t lane = __builtin_ctz(settled);
        if ((r.first >> lane & 1u) != 0) {
            settled_first(row, j0 + lane);
        } else {
            settled_shifted(row, j0 + lane);
        }
    }
}

// The groups of a row on their way through the group and pair kernels: the rows they read, the
// chunks of those in the narrow range, and the pairs waiting for a batch.
struct group_judging {
    static constexpr int32_t batch = 32;
    const repair_row& row;
    repair_rows around;
    uint64_t narrow;
    repair_pair_job jobs[batch];
    repair_group_result results[batch];
    int32_t jobs_held;
};

void judge_group(const group_judging& g, int32_t j0, uint32_t candidates)
{
    const repair_run& run = g.row.run;
    const int32_t w = run.w;
    repair_group_result r;
    // The kernel writes eight pixels: a group past the row's end writes into a copy.
    PIXEL_YC edge[8] = {};
    const bool inside = j0 + 8 <= w;
    if (!inside) std::memcpy(edge, g.row.temp_row + j0, sizeof(PIXEL_YC) * static_cast<size_t>(w - j0));
    run.kern.repair_group(run.t, g.around, j0, candidates, run.scene_change, run.restore_threshold,
                          inside ? g.row.temp_row + j0 : edge, r);
    if (!inside) std::memcpy(g.row.temp_row + j0, edge, sizeof(PIXEL_YC) * static_cast<size_t>(w - j0));
    take_group_result(g.row, j0, r);
}

void judge_pairs(group_judging& g)
{
    const repair_run& run = g.row.run;
    run.kern.repair_pairs(run.t, g.around, g.jobs, g.jobs_held, run.scene_change, run.restore_threshold, g.row.temp_row,
                          g.results);
    for (int32_t q = 0; q < g.jobs_held; ++q) take_group_result(g.row, g.jobs[q].j0, g.results[q]);
    g.jobs_held = 0;
}

// The candidates of a row eight at a time, through the group kernel, and two neighbouring groups
// that both have candidates through the pair kernel where it can take them: inside the row, and
// every column they read in the narrow range. Pairs and groups write different pixels, so the
// pairs wait for a batch of them.
void judge_row_by_groups(const repair_row& row)
{
    repair_run& run = row.run;
    const int32_t w = run.w, h = run.h, words = run.words, i = row.i;
    split_rows& split = run.split;
    // Byte g of the shifted row holds the candidates of the group at columns 1 + 8g .. 8 + 8g.
    uint64_t* const groups = run.work.group_bits;
    for (int32_t k = 0; k < words; ++k) groups[k] = (row.bits[k] >> 1) | (k + 1 < words ? row.bits[k + 1] << 63 : 0);
    uint64_t wanted = 0;
    for (int32_t k = 0; k < words; ++k) {
        for (uint64_t x = groups[k]; x != 0;) {
            const int32_t byte = __builtin_ctzll(x) / 8;
            x &= ~(uint64_t{0xff} << (8 * byte));
            const int32_t j0 = 1 + 8 * (8 * k + byte);
            wanted |= split.chunks(j0 - 1, j0 + 8 < w ? j0 + 8 : w - 1);
        }
    }
    group_judging g{row, split.around(i, run.scene_change, wanted), 0, {}, {}, 0};
    // The chunks where every row handed in is in the narrow range.
    g.narrow = split.narrow_around(i, run.scene_change);
    // Row i + 4 is split when row i + 2 is judged: its chunks near this row's candidates are asked
    // for ahead, in the frames the split takes.
    uint64_t asked = 0;
    const int32_t first_frame = run.scene_change ? 0 : 1, end_frame = run.scene_change ? 5 : 4;
    for (int32_t k = 0; k < words; ++k) {
        for (uint64_t x = groups[k]; x != 0;) {
            const int32_t byte = __builtin_ctzll(x) / 8 & ~1;
            const uint32_t two = static_cast<uint32_t>(x >> (8 * byte)) & 0xffffu;
            x &= ~(uint64_t{0xffff} << (8 * byte));
            const int32_t j0 = 1 + 8 * (8 * k + byte);
            // The chunks the two groups read.
            const uint64_t read = split.chunks(j0 - 1, std::min(j0 + 16, w - 1));
            if (i + 4 < h) split.ask_ahead(i + 4, read, first_frame, end_frame, asked);
            if ((two & 0xffu) != 0 && (two >> 8) != 0 && j0 + 16 <= w && (g.narrow & read) == read) {
                g.jobs[g.jobs_held++] = {j0, two};
                if (g.jobs_held == group_judging::batch) judge_pairs(g);
                continue;
            }
            if ((two & 0xffu) != 0) judge_group(g, j0, two & 0xffu);
            if ((two >> 8) != 0) judge_group(g, j0 + 8, two >> 8);
        }
    }
    if (g.jobs_held > 0) judge_pairs(g);
}

// The candidates of a row one at a time, with the classifier that stops at the first test that
// fails: the triple around n, then with the scene-change tries the triples shifted into the past
// and into the future.
void judge_row_by_pixels(const repair_row& row)
{
    const repair_run& run = row.run;
    const int32_t w = run.w, h = run.h, max_w = run.max_w, words = run.words, i = row.i;
    // Frames n-2 .. n+2, as the split rows take them.
    const PIXEL_YC* const* const frames = run.split.frames;
    const PIXEL_YC* const prev2_frame = frames[0];
    const PIXEL_YC* const prev_frame = frames[1];
    const PIXEL_YC* const edit = frames[2];
    const PIXEL_YC* const next_frame = frames[3];
    const PIXEL_YC* const next2_frame = frames[4];
    const classifier_thresholds& t = run.t;
    if (i + 3 < h) {
        for (int32_t f = 0; f < 5; ++f) {
            const char* p = reinterpret_cast<const char*>(frames[f] + pixel_index(i + 3, 0, max_w));
            for (int32_t b = 0; b < w * 6; b += 64) __builtin_prefetch(p + b);
        }
    }
    for (int32_t k = 0; k < words; ++k) {
        for (uint64_t word = row.bits[k]; word != 0; word &= word - 1) {
            const int32_t j = 64 * k + __builtin_ctzll(word);
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            PIXEL_YC* out = run.temp + at;
            if (classify_dot_pixel_fast(t, max_w, prev_frame + at, edit + at, next_frame + at, out, 0) != 0) {
                settled_first(row, j);
            } else if (run.scene_change &&
                       (classify_dot_pixel_fast(t, max_w, prev2_frame + at, prev_frame + at, edit + at, out, 1) != 0 ||
                        classify_dot_pixel_fast(t, max_w, edit + at, next_frame + at, next2_frame + at, out, -1) !=
                            0)) {
                settled_shifted(row, j);
            }
            record_change(row, j);
        }
    }
}

// Rows next_row .. to - 1, whose change mask rows must be final. Every pixel starts as frame n's:
// that is what a pixel no try settles ends with, too. Each row is copied just before its
// candidates are judged, while it is in the cache for their results.
void repair_rows_upto(repair_run& run, int32_t to)
{
    const int32_t w = run.w, h = run.h, max_w = run.max_w, words = run.words;
    const PIXEL_YC* const edit = run.split.frames[2];
    for (; run.next_row < to; ++run.next_row) {
        const int32_t i = run.next_row;
        const repair_row row{run,
                             i,
                             run.change_mask + pixel_index(i, 0, words),
                             run.repair_marks + pixel_index(i, 0, words),
                             run.temp + pixel_index(i, 0, max_w),
                             edit + pixel_index(i, 0, max_w),
                             run.work.luma_changes + pixel_index(i, 0, words),
                             run.work.strong_changes + pixel_index(i, 0, words)};
        std::memcpy(row.temp_row, row.edit_row, sizeof(PIXEL_YC) * w);
        std::memset(row.strong, 0, sizeof(uint64_t) * static_cast<size_t>(words));
        std::memset(row.changed, 0, sizeof(uint64_t) * static_cast<size_t>(words));
        if (i < 2 || i >= h - 2) continue;
        if (run.show_check) {
            for (int32_t j = 0; j < w; ++j) {
                if ((row.bits[j / 64] >> (j % 64) & 1u) == 0) row.temp_row[j].cb = row.temp_row[j].cr = 0;
            }
        }
        uint64_t any = 0;
        for (int32_t k = 0; k < words; ++k) any |= row.bits[k];
        if (any == 0) continue;
        if (run.kern.judges_groups) {
            judge_row_by_groups(row);
        } else {
            judge_row_by_pixels(row);
        }
    }
}

// A pixel given frame n's luma back flags its neighbours no more. Its changed bit may stay: the
// luma restore would only give it the luma it has.
void undo_changes(const repair_run& run, int32_t i, int32_t k, uint64_t undone)
{
    run.work.strong_changes[pixel_index(i, k, run.words)] &= ~undone;
}

// The scene-change ring rule for rows run.ring_next .. to - 1 (up to row h - 3): isolated shifted
// repairs are undone (their marks stay and still count), and column 0 of the row shows frame n's
// pixel again (no candidate, so no change of it was recorded). A row's ring is final once row i + 2
// is judged; only the row's own pixels change, so the rows are taken while they are still in the
// cache. Rows without a mark of their own have nothing to undo, and count as zeros in the rings of
// their neighbours.
void ring_rows_upto(repair_run& run, int32_t to)
{
    const int32_t w = run.w, h = run.h, max_w = run.max_w, words = run.words;
    const PIXEL_YC* const edit = run.split.frames[2];
    PIXEL_YC* const temp = run.temp;
    const uint8_t* const row_has_marks = run.work.row_marked;
    const uint64_t* const repair_marks = run.repair_marks;
    for (; run.ring_next < to && run.ring_next < h - 2; ++run.ring_next) {
        const int32_t i = run.ring_next;
        if (w > 0) temp[pixel_index(i, 0, max_w)] = edit[pixel_index(i, 0, max_w)];
        if (!row_has_marks[i]) continue;
        auto marks_of = [&](int32_t r) {
            return row_has_marks[r] != 0 ? repair_marks + pixel_index(r, 0, words) : run.work.zero_marks;
        };
        const uint64_t* above = marks_of(i - 2);
        const uint64_t* row = repair_marks + pixel_index(i, 0, words);
        const uint64_t* below = marks_of(i + 2);
        for (int32_t k = 0; k < words; ++k) {
            if (row[k] == 0) continue;
            // For every bit: whether at least one, two and three of its ring are marked.
            uint64_t one = 0, two = 0, three = 0;
            for (uint64_t x : {from_left(above, k), above[k], from_right(above, k, words), from_left(row, k),
                               from_right(row, k, words), from_left(below, k), below[k], from_right(below, k, words)}) {
                three |= two & x;
                two |= one & x;
                one |= x;
            }
            for (uint64_t lone = row[k] & ~three; lone != 0; lone &= lone - 1) {
                const int32_t j = 64 * k + __builtin_ctzll(lone);
                temp[pixel_index(i, j, max_w)] = edit[pixel_index(i, j, max_w)];
                --run.shifted_repairs;
            }
            undo_changes(run, i, k, row[k] & ~three);
        }
    }
}

// The scene-change clean-up's end, once every row is taken: the ring rule of the rows left, then,
// when too few shifted repairs remain, all of them undone. Returns whether they were.
bool finish_repair(repair_run& run)
{
    const int32_t h = run.h, max_w = run.max_w, words = run.words;
    if (!run.scene_change) return false;
    ring_rows_upto(run, h - 2);
    if (run.shifted_repairs >= run.scene_change_repairs) return false;
    const PIXEL_YC* const edit = run.split.frames[2];
    for (int32_t i = 0; i < h; ++i) {
        if (!run.work.row_marked[i]) continue;
        const uint64_t* row = run.repair_marks + pixel_index(i, 0, words);
        for (int32_t k = 0; k < words; ++k) {
            for (uint64_t marked = row[k]; marked != 0; marked &= marked - 1) {
                const int32_t j = 64 * k + __builtin_ctzll(marked);
                run.temp[pixel_index(i, j, max_w)] = edit[pixel_index(i, j, max_w)];
            }
            undo_changes(run, i, k, row[k]);
        }
    }
    return true;
}

}  // namespace

void repair_pass_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                      const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                      const uint64_t* change_mask, uint64_t* repair_marks, uint8_t* rows, const pixel_kernels& kernels)
{
    repair_run run = make_repair_run(t, proc_info, prev2_frame, prev_frame, next_frame, next2_frame, change_mask,
                                     repair_marks, rows, kernels);
    start_repair(run);
    repair_rows_upto(run, run.h);
    finish_repair(run);
}

namespace {

// Row i of the luma restore, from the flags of rows i - 1 .. i + 1 and row i's changed pixels:
// frame n's luma goes back where none of the four direct neighbours is flagged.
void restore_row(const uint64_t* up, const uint64_t* row, const uint64_t* down, const uint64_t* changed, int32_t w,
                 const PIXEL_YC* edit, PIXEL_YC* temp)
{
    const int32_t words = mask_words(w);
    for (int32_t x = 0; x < words; ++x) {
        if (changed[x] == 0) continue;
        const uint64_t quiet = ~(up[x] | down[x] | from_left(row, x) | from_right(row, x, words));
        for (uint64_t restore = quiet & changed[x] & inner_columns(x, w); restore != 0; restore &= restore - 1) {
            const int32_t j = 64 * x + __builtin_ctzll(restore);
            temp[j].y = edit[j].y;
        }
    }
}

// The luma restore of rows run.restore_next .. to - 1 (up to row h - 2) from the changes the repair
// pass recorded: the flags of every row are known without reading either frame, and only pixels
// whose luma changed can get it back. With a negative threshold every pixel is flagged, so none is
// restored. A row's flags are final once rows i - 1 .. i + 1 are judged and have been through the
// ring rule, short of the clean-up's undoing all shifted repairs at the end; that only removes
// flags, so the rows restored before it give back a subset of what they give after, and are simply
// taken again.
void restore_rows_upto(repair_run& run, int32_t to)
{
    const int32_t w = run.w, h = run.h, max_w = run.max_w, words = run.words;
    if (h < 3 || w < 3 || run.restore_threshold < 0) return;
    const uint64_t* const strong = run.work.strong_changes;
    for (; run.restore_next < to && run.restore_next < h - 1; ++run.restore_next) {
        const int32_t i = run.restore_next;
        restore_row(strong + pixel_index(i - 1, 0, words), strong + pixel_index(i, 0, words),
                    strong + pixel_index(i + 1, 0, words), run.work.luma_changes + pixel_index(i, 0, words), w,
                    run.split.frames[2] + pixel_index(i, 0, max_w), run.temp + pixel_index(i, 0, max_w));
    }
}

// The ring rule and the luma restore of the rows whose flags the judged rows have made final.
void settle_rows_upto(repair_run& run)
{
    if (run.scene_change) {
        ring_rows_upto(run, run.next_row - 2);
        restore_rows_upto(run, run.ring_next - 1);
    } else {
        restore_rows_upto(run, run.next_row - 1);
    }
}

// What the marking pass tells as its rows come in: the clean-up takes them, the repair pass every
// row whose change mask is then final, and the ring rule and the luma restore the rows behind it.
struct streamed_stages {
    clean_up& clean;
    repair_run& repair;
};

void take_marked_rows(void* context, int32_t rows)
{
    streamed_stages& s = *static_cast<streamed_stages*>(context);
    clean_rows_upto(s.clean, rows);
    repair_rows_upto(s.repair, s.clean.done[4]);
    settle_rows_upto(s.repair);
}

}  // namespace

void temporal_and_pixel_stages_fast(filter_state& st, const frame_thresholds& t, FILTER_PROC_INFO* proc_info,
                                    const neighbour_frames& frames, const fast_stage_buffers& kept,
                                    const pixel_kernels& k)
{
    repair_run run = make_repair_run(t, proc_info, frames.prev2_frame, frames.prev_frame, frames.next_frame,
                                     frames.next2_frame, kept.change_mask, kept.repair_marks, kept.rows, k);
    start_repair(run);
    clean_up clean = start_clean_up(k, kept.mask_scratch, kept.change_mask, proc_info->w, proc_info->h);
    streamed_stages stages{clean, run};
    const marked_rows_sink sink{take_marked_rows, &stages};
    // The temporal pass marks the changed pixels itself where it can; its image goes no further.
    // Like every pass of the frame, it runs the kernel table's first column.
    if (!temporal_detail_marks_fast(st, 0, proc_info, frames.prev_frame, frames.next_frame, t.mask, kept.mask_scratch,
                                    &sink)) {
        build_change_mask_fast(t, proc_info, kept.mask_scratch, kept.change_mask, k);
    }
    repair_rows_upto(run, run.h);
    // Undoing every shifted repair removes flags: the restore takes all its rows again.
    if (finish_repair(run)) run.restore_next = 1;
    restore_rows_upto(run, run.h - 1);
}

void luma_restore_pass_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, uint8_t* rows,
                            const pixel_kernels& k)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const int32_t words = mask_words(w);
    const int32_t t_luma_change = t.luma_change;
    if (h < 3 || w < 3) return;  // no inner pixel

    // The flags of three rows at a time, each formed before the row above it is restored: a
    // restore changes only its own row, whose flags the rows around it have already taken.
    uint64_t* const bit_rows = stage_rows_of(rows, w, h).luma_bits;
    uint64_t* changed = bit_rows + 3 * static_cast<size_t>(words);  // row i
    uint64_t* changed_next = changed + words;                       // row i + 1
    auto flags_of = [&](int32_t i) { return bit_rows + static_cast<size_t>(i % 3) * static_cast<size_t>(words); };
    auto luma_bits = [&](int32_t i, uint64_t* moved) {
        k.luma_change_bits(proc_info->ycp_temp + pixel_index(i, 0, max_w),
                           proc_info->ycp_edit + pixel_index(i, 0, max_w), w, t_luma_change, flags_of(i), moved);
    };
    luma_bits(0, nullptr);
    luma_bits(1, changed);
    for (int32_t i = 1; i < h - 1; ++i) {
        // Only pixels whose luma differs from frame n's have anything to restore; each row's
        // changed pixels come with its flags.
        luma_bits(i + 1, changed_next);
        restore_row(flags_of(i - 1), flags_of(i), flags_of(i + 1), changed, w,
                    proc_info->ycp_edit + pixel_index(i, 0, max_w), proc_info->ycp_temp + pixel_index(i, 0, max_w));
        std::swap(changed, changed_next);
    }
}
