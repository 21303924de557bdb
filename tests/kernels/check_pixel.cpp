// The kernel check's generators for the pixel stages' kernels (pipeline/pixel_kernels.h): rows of
// pixels near the ends of the range, masks of every width class, and the repair pass's groups of
// dot patterns, scene cuts and values across the narrow range.
#include <string>
#include <vector>

#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "tests/kernels/kernel_check.h"

namespace {

// Feeds random and boundary inputs to the pixel kernels and compares every output with that of a
// twin taken from pixel_kernels_c, whichever set is under test. add_pixel registers one generator
// per kernel; the runner calls them later, handing each a context that draws the random values,
// runs both forms and keeps the tallies. A generator returns at its first mismatch. All but
// clean_step's also count the cases they reached and end by asking for minimum counts, so inputs
// that drift away from a case do not pass unnoticed. The two repair generators share random_group
// and random_thresholds, and their planes are split by the C form.
const int32_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 130, 200, 719, 720};

// Braced initialisers are evaluated left to right, so the three draws land in the same fields
// under any compiler and a seed replays the same pixel.
PIXEL_YC edgy_pixel(check_context& c) { return {edgy_int16(c), edgy_int16(c), edgy_int16(c)}; }

// A third of the draws fall on the lowest three values, a third on the highest three, and the rest
// anywhere between. The range must span at least three values, or the first two cases would step
// outside it.
int16_t narrow_value(check_context& c, int32_t low, int32_t high)
{
    switch (c.below(3)) {
        case 0: return static_cast<int16_t>(low + c.below(3));
        case 1: return static_cast<int16_t>(high - c.below(3));
        // The + 1 makes high itself reachable: for -4 .. 4 it draws 0 .. 8 and adds -4.
        default: return static_cast<int16_t>(low + c.below(high - low + 1));
    }
}

// Rows 0 .. 4 of frames n-2 .. n+2 around row 2, 18 columns: two groups of eight at columns 1 .. 16.
constexpr int32_t patch_rows = 5, patch_cols = 18;
// rows points into planes of the same object, so a copied group_case would still refer to the
// original's planes. Hand it around by reference.
struct group_case {
    PIXEL_YC px[5][patch_rows][patch_cols];
    // The eight extra columns leave room for a load of eight values from any column of the patch:
    // one starting at column 17 ends at 24, inside the 26.
    int16_t planes[5][patch_rows][3][patch_cols + 8];
    repair_rows rows;
    bool narrow;
};

// Dot patterns near the thresholds flipping from frame to frame, with scene cuts before or after
// frame n; or extreme values; or values across the narrow range, its ends included; or noise below
// black. The planes are those the repair pass hands in (rows 1 and 3 of frames n-2 and n+2 absent).
void random_group(check_context& c, group_case& g)
{
    // The case object is reused from round to round. Clearing it drops the last round's plane
    // pointers, which matters for the four rows that are skipped below and get no new ones.
    g = group_case{};
    // Kinds 3 and 4 both take the final branch, so two groups in five are dot patterns.
    const int32_t kind = c.below(5);
    // Half the groups have noise of at most 8, which leaves the dots distinct, and half up to 300,
    // which can bury them. The leading 1 keeps the later c.below(noise) from being asked for an
    // empty range.
    const int32_t base = c.below(2000) - 500, amplitude = c.below(160), noise = 1 + c.below(c.below(2) ? 8 : 300);
    const int32_t chroma_noise = 1 + c.below(900), cut = c.below(3), cut_base = c.below(3000) - 1000;
    g.narrow = true;
    for (int32_t f = 0; f < 5; ++f) {
        for (int32_t r = 0; r < patch_rows; ++r) {
            for (int32_t j = 0; j < patch_cols; ++j) {
                PIXEL_YC& p = g.px[f][r][j];
                if (kind == 0) {
                    p = edgy_pixel(c);
                } else if (kind == 1) {
                    p = {narrow_value(c, narrow_luma_low, narrow_luma_high),
                         narrow_value(c, -narrow_chroma, narrow_chroma),
                         narrow_value(c, -narrow_chroma, narrow_chroma)};
                } else if (kind == 2) {
                    p = {static_cast<int16_t>(narrow_luma_low + c.below(120)), static_cast<int16_t>(c.below(9) - 4),
                         static_cast<int16_t>(c.below(9) - 4)};
                } else {
                    // cut 1 moves frames n+1 and n+2 to the other base level, cut 2 moves frames
                    // n-2 and n-1, and cut 0 leaves all five alike. Frame n itself stays on base.
                    const bool in_cut = (cut == 1 && f >= 3) || (cut == 2 && f <= 1);
                    // The sign alternates along rows, columns and frames. With base 500, amplitude
                    // 100 and noise 1, a pixel that is 600 in one frame is 400 in the next, and so
                    // are its side neighbours within the frame.
                    const int32_t sign = ((r + j + f) & 1) != 0 ? 1 : -1;
                    p = {static_cast<int16_t>((in_cut ? cut_base : base) + sign * amplitude + c.below(noise) -
                                              noise / 2),
                         static_cast<int16_t>(c.below(chroma_noise) - chroma_noise / 2),
                         static_cast<int16_t>(c.below(chroma_noise) - chroma_noise / 2)};
                }
            }
            // The pixels of these rows are still drawn, but they get no planes and have no say in
            // g.narrow.
            if ((f == 0 || f == 4) && (r == 1 || r == 3)) continue;
            int16_t(&plane)[3][patch_cols + 8] = g.planes[f][r];
            // split_row stands on the left of && on purpose: with g.narrow first, one wide row
            // would short-circuit the calls after it and leave their planes at zero.
            g.narrow = pixel_kernels_c.split_row(g.px[f][r], patch_cols, plane[0], plane[1], plane[2]) && g.narrow;
            for (int32_t k = 0; k < 3; ++k) g.rows.plane[f][r][k] = plane[k];
        }
    }
}

// The thresholds the classifier forms from the strength settings (mostly 0 .. 10, now and then
// values that wrap in 16 bits).
classifier_thresholds random_thresholds(check_context& c)
{
    // Seven draws in eight give 0 .. 10, the eighth gives -4000 .. 3999.
    auto setting = [&] { return c.below(8) != 0 ? c.below(11) : c.below(8000) - 4000; };
    const int32_t a = setting(), b = setting(), cc = setting();
    // Cuts a product to 16 bits and widens it again. A setting a of 1000 makes a * 70 = 70000,
    // which comes out as 70000 - 65536 = 4464; a setting of 5 gives 350 unchanged.
    auto t16 = [](int32_t v) { return static_cast<int32_t>(static_cast<int16_t>(v)); };
    return {t16(b * 10), t16(a * 50), t16(cc * 4), t16(a * 70), t16(a * 20 + 250), t16(a * 20)};
}

void add_pixel(std::deque<kind_check>& kinds)
{
    // The two table positions given here bound the function pointers that main walks, from
    // luma_change_bits up to judges_groups. A pointer added between them needs its own k.member
    // call, or main reports it as having no generator.
    kind_builder<pixel_kernels> k = add_kind<pixel_kernels>(kinds, "pixel", &pixel_kernels::luma_change_bits,
                                                            offsetof(pixel_kernels, judges_groups), pixel_kernels_init,
                                                            [](const pixel_kernels&) { return &pixel_kernels_c; });
    k.member<luma_change_bits_fn>(
        "luma_change_bits", &pixel_kernels::luma_change_bits,
        [](luma_change_bits_fn* kernel, luma_change_bits_fn* twin, check_context& c) {
            for (int32_t count : counts) {
                for (int32_t round = 0; round < c.cases(8); ++round) {
                    std::vector<PIXEL_YC> a(static_cast<size_t>(count)), b(a.size());
                    for (size_t j = 0; j < a.size(); ++j) {
                        a[j] = edgy_pixel(c);
                        // A third of the pixels are equal in both rows, so zero differences turn
                        // up next to the very large ones.
                        b[j] = c.below(3) == 0 ? a[j] : edgy_pixel(c);
                    }
                    // Every fourth round draws from -2000 .. 67999, which takes in negative
                    // thresholds and ones above 65535, the largest difference two 16-bit values
                    // can have. The other rounds stay at 0 .. 299.
                    const int32_t threshold = round % 4 == 0 ? c.below(70000) - 2000 : c.below(300);
                    // Odd rounds pass null for the second mask, so its two buffers keep their
                    // equal fill and the comparison below still holds.
                    const bool moved = round % 2 == 0;
                    // Rounds up to whole 64-bit words: 64 pixels take one word, 65 take two, and 0
                    // take none.
                    const size_t words = static_cast<size_t>((count + 63) / 64);
                    // All four buffers start from the same pattern, so a word that only one form
                    // writes shows up as a difference.
                    guarded<uint64_t> want(words, 0x5a5a5a5a5a5a5a5aull), got(want), want_moved(want), got_moved(want);
                    c.run(
                        [&] {
                            twin(a.data(), b.data(), count, threshold, want.data(),
                                 moved ? want_moved.data() : nullptr);
                        },
                        [&] {
                            kernel(a.data(), b.data(), count, threshold, got.data(),
                                   moved ? got_moved.data() : nullptr);
                        });
                    const std::string at = "count " + std::to_string(count) + " threshold " + std::to_string(threshold);
                    if (!same_guarded(c, want, got, at) || !same_guarded(c, want_moved, got_moved, at + " moved"))
                        return;
                    for (int32_t j = 0; j < count; ++j)
                        c.count((want[static_cast<size_t>(j / 64)] >> (j % 64) & 1u) != 0 ? "a bit set"
                                                                                          : "a bit clear");
                }
            }
            c.at_least("a bit set", 1000);
            c.at_least("a bit clear", 1000);
        });
    k.member<clean_step_fn>(
        "clean_step", &pixel_kernels::clean_step, [](clean_step_fn* kernel, clean_step_fn* twin, check_context& c) {
            // Widths on both sides of one and two mask words, where a neighbour's bit lies in the
            // next word, and a few so narrow that both row ends are close together.
            const int32_t ws[] = {1, 2, 3, 5, 63, 64, 65, 66, 127, 128, 129, 200, 720};
            for (int32_t w : ws) {
                for (int32_t round = 0; round < c.cases(6); ++round) {
                    // A check uses 1 .. 12 rows, which brings in masks with no row above or below;
                    // a benchmark uses 481.
                    const int32_t h = 1 + c.below(c.bench ? 1 : 12) + (c.bench ? 480 : 0);
                    const int32_t words = mask_words(w);
                    const size_t n = static_cast<size_t>(words) * static_cast<size_t>(h);
                    std::vector<uint64_t> src(n);
                    // Sets about a quarter, a half, three quarters or all of the bits. Only
                    // columns below w are touched, so the spare bits of a row's last word stay
                    // clear.
                    const uint32_t density = 1 + static_cast<uint32_t>(c.below(4));
                    for (int32_t r = 0; r < h; ++r) {
                        for (int32_t j = 0; j < w; ++j) {
                            if (c.next() % 4 < density)
                                src[static_cast<size_t>(r * words + j / 64)] |= uint64_t{1} << (j % 64);
                        }
                    }
                    const clean_rule rule = static_cast<clean_rule>(c.below(3));
                    // h + 1 lets either end be h, the row past the last. Equal ends give an empty
                    // range, for which the kernel has to match the twin too.
                    int32_t from = c.below(h + 1), to = c.below(h + 1);
                    if (from > to) std::swap(from, to);
                    if (c.bench) from = 0, to = h;
                    guarded<uint64_t> want(n, 0x5a5a5a5a5a5a5a5aull);
                    // Random words replace the fill so that a write outside from .. to is noticed,
                    // since all h rows are compared. got has to be copied after this loop to start
                    // out equal.
                    for (size_t i = 0; i < n; ++i) want[i] = static_cast<uint64_t>(c.next()) << 32 | c.next();
                    guarded<uint64_t> got(want);
                    c.run([&] { twin(rule, src.data(), want.data(), w, h, from, to); },
                          [&] { kernel(rule, src.data(), got.data(), w, h, from, to); });
                    if (!same_guarded(c, want, got,
                                      "rule " + std::to_string(static_cast<int>(rule)) + " " + std::to_string(w) +
                                          " x " + std::to_string(h) + " rows " + std::to_string(from) + " .. " +
                                          std::to_string(to)))
                        return;
                }
            }
        });
    k.member<split_row_fn>(
        "split_row", &pixel_kernels::split_row, [](split_row_fn* kernel, split_row_fn* twin, check_context& c) {
            for (int32_t count : counts) {
                for (int32_t round = 0; round < c.cases(6); ++round) {
                    std::vector<PIXEL_YC> src(static_cast<size_t>(count));
                    // Mostly narrow rows, so that both answers come up; now and then one value outside.
                    for (PIXEL_YC& p : src)
                        p = {narrow_value(c, narrow_luma_low, narrow_luma_high),
                             narrow_value(c, -narrow_chroma, narrow_chroma),
                             narrow_value(c, -narrow_chroma, narrow_chroma)};
                    // The replacement pixel may happen to be narrow as well, so the tallies below
                    // go by the twin's answer and not by the round. The count test keeps an empty
                    // row from being indexed.
                    if (count > 0 && round % 2 == 1) src[static_cast<size_t>(c.below(count))] = edgy_pixel(c);
                    const size_t n = static_cast<size_t>(count);
                    guarded<int16_t> wy(n, int16_t(0x5a5a)), wcb(wy), wcr(wy), gy(wy), gcb(wy), gcr(wy);
                    bool want = false, got = false;
                    c.run([&] { want = twin(src.data(), count, wy.data(), wcb.data(), wcr.data()); },
                          [&] { got = kernel(src.data(), count, gy.data(), gcb.data(), gcr.data()); });
                    const std::string at = "count " + std::to_string(count);
                    // The planes are compared whatever the answer is, so a form may not stop
                    // splitting when it meets a wide value.
                    if (!same_guarded(c, wy, gy, at + " y") || !same_guarded(c, wcb, gcb, at + " cb") ||
                        !same_guarded(c, wcr, gcr, at + " cr") || !c.same_value(want, got, at + " narrow answer"))
                        return;
                    c.count(want ? "a narrow row" : "a wide row");
                }
            }
            c.at_least("a narrow row", 10);
            c.at_least("a wide row", 10);
        });
    // The repair lambdas capture this by value because they run after add_pixel has returned; a
    // reference would dangle.
    const PIXEL_YC canary{0x5a5a, -0x5a5a, 0x1234};
    k.member<repair_group_fn>(
        "repair_group", &pixel_kernels::repair_group,
        [=](repair_group_fn* kernel, repair_group_fn* twin, check_context& c) {
            group_case g;
            for (int32_t round = 0; round < c.cases(4000); ++round) {
                random_group(c, g);
                const classifier_thresholds t = random_thresholds(c);
                // Three rounds in four offer all eight pixels, the rest a random subset that may
                // be empty.
                const uint32_t candidates = c.below(4) != 0 ? 0xffu : c.next() & 0xffu;
                const bool shifted = c.below(4) != 0;
                const int32_t restore = c.below(8) != 0 ? c.below(200) - 20 : -1;
                // Starts at column 1 or 9, so the group covers 1 .. 8 or 9 .. 16 and has a
                // neighbour column on either side.
                const int32_t j0 = 1 + 8 * c.below(2);
                guarded<PIXEL_YC> want(8, canary), got(want);
                // The output starts as frame n's own pixels, so those a form leaves alone compare
                // equal. It is indexed from the group's start, while repair_pairs below gets a
                // whole row indexed by column.
                for (int32_t q = 0; q < 8; ++q)
                    want[static_cast<size_t>(q)] = got[static_cast<size_t>(q)] = g.px[2][2][j0 + q];
                repair_group_result rw{}, rg{};
                c.run([&] { twin(t, g.rows, j0, candidates, shifted, restore, want.data(), rw); },
                      [&] { kernel(t, g.rows, j0, candidates, shifted, restore, got.data(), rg); });
                const std::string at = "round " + std::to_string(round) + " group at " + std::to_string(j0);
                const std::vector<uint32_t> w{rw.first, rw.shifted, rw.moved, rw.strong},
                    gr{rg.first, rg.shifted, rg.moved, rg.strong};
                if (!same_guarded(c, want, got, at + " pixels") ||
                    !c.same(w, gr, at + " results (first, shifted, moved, strong)"))
                    return;
                c.count("a pixel settled by the first try", __builtin_popcount(rw.first));
                c.count("a pixel settled by a shifted try", __builtin_popcount(rw.shifted));
                // Candidates in neither settled mask: with candidates 0xff, first 0x0f and shifted
                // 0x30, the two pixels of 0xc0 count.
                c.count("a candidate left unsettled", __builtin_popcount(candidates & ~(rw.first | rw.shifted)));
            }
            c.at_least("a pixel settled by the first try", 1000);
            c.at_least("a pixel settled by a shifted try", 1000);
            c.at_least("a candidate left unsettled", 1000);
        });
    k.member<repair_pairs_fn>(
        "repair_pairs", &pixel_kernels::repair_pairs,
        [=](repair_pairs_fn* kernel, repair_pairs_fn* twin, check_context& c) {
            group_case g;
            for (int32_t round = 0; round < c.cases(4000); ++round) {
                random_group(c, g);
                if (!g.narrow) continue;  // pairs are only handed rows in the narrow range
                const classifier_thresholds t = random_thresholds(c);
                // One bit for each of the pair's sixteen pixels, columns 1 .. 16.
                const uint32_t candidates = c.below(4) != 0 ? 0xffffu : c.next() & 0xffffu;
                const bool shifted = c.below(4) != 0;
                const int32_t restore = c.below(8) != 0 ? c.below(200) - 20 : -1;
                // The same pair twice: each job takes its own result.
                const repair_pair_job jobs[2] = {{1, candidates}, {1, candidates}};
                guarded<PIXEL_YC> want(patch_cols, canary), got(want);
                // The whole row is filled and compared, so a write to column 0 or 17, outside the
                // pair, is caught as well.
                for (int32_t j = 0; j < patch_cols; ++j)
                    want[static_cast<size_t>(j)] = got[static_cast<size_t>(j)] = g.px[2][2][j];
                repair_group_result rw[2]{}, rg[2]{};
                c.run([&] { twin(t, g.rows, jobs, 2, shifted, restore, want.data(), rw); },
                      [&] { kernel(t, g.rows, jobs, 2, shifted, restore, got.data(), rg); });
                const std::string at = "round " + std::to_string(round);
                std::vector<uint32_t> w, gr;
                for (int32_t q = 0; q < 2; ++q) {
                    w.insert(w.end(), {rw[q].first, rw[q].shifted, rw[q].moved, rw[q].strong});
                    gr.insert(gr.end(), {rg[q].first, rg[q].shifted, rg[q].moved, rg[q].strong});
                }
                if (!same_guarded(c, want, got, at + " pixels") || !c.same(w, gr, at + " results")) return;
                // Only the first job is tallied, since the second repeats it and would double the
                // count.
                c.count("a pixel settled", __builtin_popcount(rw[0].first | rw[0].shifted));
                c.count("a pair judged");
            }
            // Rounds that were not narrow never reach the tally, so this also guards against
            // nearly all of them being skipped.
            c.at_least("a pair judged", 500);
            c.at_least("a pixel settled", 1000);
        });
}

}  // namespace

void add_pixel_kinds(std::deque<kind_check>& kinds) { add_pixel(kinds); }
