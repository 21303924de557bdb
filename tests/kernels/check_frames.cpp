// The kernel check's generators for the frame conversions' row kernels (frames/byte_rows.h,
// frames/word_rows.h): rows of every width up to three AVX2 steps and a frame's, a row of every
// 8-bit value, every depth from 9 to 16 bits with samples beyond the depth's largest now and then,
// and every output surrounded by guards.
#include <string>
#include <vector>

#include "frames/byte_rows.h"
#include "frames/word_rows.h"
#include "tests/kernels/kernel_check.h"

namespace {

// The three fields differ, so a pixel written with its fields swapped or shifted does not look
// like the canary. Each got is copied from its want before the run, which gives twin and kernel
// the same starting contents.
const PIXEL_YC pixel_canary{int16_t(0x5A5A), int16_t(-7), int16_t(0x1234)};

// Widths 1 to 50 take in every remainder modulo 8, 16 and 32, so the code that finishes a row
// after a vector loop meets each length of tail. 719 is odd and makes a half-width chroma row
// round up to 360 samples.
std::vector<int> widths(check_context& c)
{
    std::vector<int> w;
    for (int i = 1; i <= 50; ++i) w.push_back(i);
    // 512 doubles as a signal: the 8-bit generators test for this width and then lay out all 256
    // byte values, twice in a plane of full width and once in a half-width chroma plane. Without
    // it in the list that exhaustive row is gone.
    w.push_back(512);
    w.push_back(719);
    w.push_back(720);
    // A bench run gets the one frame width, so its time is not mixed with that of short rows.
    if (c.bench) return {720};
    return w;
}

// A block is two pixels wide, so 360 blocks match a row of 720 pixels. With zero blocks the
// outputs have nothing between their guards, so a kernel that runs one step regardless writes into
// them.
std::vector<int> block_counts(check_context& c)
{
    if (c.bench) return {360};
    std::vector<int> n;
    for (int b = 0; b <= 25; ++b) n.push_back(b);
    n.push_back(360);
    return n;
}

// 8-bit planes of w values, or of every value where w is 512 (cr reversed).
std::vector<uint8_t> bytes(check_context& c, size_t n, bool every, bool reversed)
{
    std::vector<uint8_t> b(n);
    // The cast keeps the low 8 bits, so i may pass 255: i = 300 gives 44, and reversed 255 - 300
    // wraps in size_t and gives 211, which is 255 - 44.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(every ? (reversed ? 255 - i : i) : c.next());
    return b;
}

// Host values near the clamps of luma (-302, 4771) and chroma (-2350, 2331, +-2400), in the usual
// range, or anywhere.
int16_t host_value(check_context& c)
{
    // Each entry is moved by -2 to +2 below, so both sides of an edge are met. At the ends of the
    // 16-bit range the cast wraps: 32767 + 2 becomes -32767.
    static const int edges[] = {2331, -2350, -302, 4771, -300, 4800, -2400, 2400, 32767, -32768};
    // A quarter of the draws are any 16-bit value, a quarter lie from -2700 to 2699, and the
    // remaining half fall to the edges.
    switch (c.below(4)) {
        case 0: return random_int16(c);
        case 1: return static_cast<int16_t>(c.below(5400) - 2700);
        default: return static_cast<int16_t>(edges[c.below(10)] + c.below(5) - 2);
    }
}

std::vector<PIXEL_YC> host_row(check_context& c, size_t n)
{
    std::vector<PIXEL_YC> row(n);
    // Values in braces are evaluated left to right, so the same random sequence gives the same y,
    // cb and cr.
    for (PIXEL_YC& p : row) p = {host_value(c), host_value(c), host_value(c)};
    return row;
}

// Two little-endian bytes a sample: of the depth, or now and then any 16 bits.
std::vector<uint8_t> samples(check_context& c, size_t n, int bits)
{
    std::vector<uint8_t> b(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // At 10 bits the remainder lies in 0 to 1023; at 16 bits the divisor is 65536 and leaves
        // every value possible. One draw in eight skips the limit, so kernels also have to agree
        // with the twin on samples too large for the depth.
        const uint32_t v = c.below(8) == 0 ? c.next() & 0xffff : c.next() % (1u << bits);
        // The bytes are stored one by one, low byte first, so the layout does not depend on the
        // machine: 0x3AB becomes 0xAB, 0x03.
        b[2 * i] = static_cast<uint8_t>(v & 0xff);
        b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return b;
}

// A kernel of 8-bit planes to a host row: luma w values, chroma w >> shift rounded up.
template <typename Fn, typename Call>
void to_host_rows(Fn* kernel, Fn* twin, check_context& c, int chroma_shift, Call call)
{
    for (int w : widths(c)) {
        // Rounding up gives the last odd pixel a chroma sample of its own: with a shift of 1,
        // width 5 needs (5 + 1) >> 1 = 3 samples. With a shift of 0 the count is the width.
        const size_t cw = static_cast<size_t>((w + (1 << chroma_shift) - 1) >> chroma_shift);
        const bool every = w == 512;
        const std::vector<uint8_t> ys = bytes(c, static_cast<size_t>(w), every, false);
        // In the exhaustive row cb rises while cr falls, so the two planes are different and a
        // kernel that swaps them does not match the twin.
        const std::vector<uint8_t> cbs = bytes(c, cw, every, false), crs = bytes(c, cw, every, true);
        guarded<PIXEL_YC> want(static_cast<size_t>(w), pixel_canary), got(want);
        // The function to run is the first argument of call, so one adapter serves twin and
        // kernel, and both read the same planes.
        c.run([&] { call(twin, ys.data(), cbs.data(), crs.data(), w, want.data()); },
              [&] { call(kernel, ys.data(), cbs.data(), crs.data(), w, got.data()); });
        // The first width that differs ends the check; the label tells which one it was.
        if (!same_guarded(c, want, got, "width " + std::to_string(w))) return;
    }
}

void add_byte_rows(std::deque<kind_check>& kinds)
{
    // The last lambda ignores the table it is given: whichever table is checked, its twin is
    // byte_rows_kernels_c.
    kind_builder<byte_rows_kernels> k =
        add_kind<byte_rows_kernels>(kinds, "byte_rows", &byte_rows_kernels::pair_row_to_host, 0, byte_rows_kernels_init,
                                    [](const byte_rows_kernels&) { return &byte_rows_kernels_c; });
    // f is generic because the pair and 4:4:4 kernels have function types of their own but take
    // the same arguments. The check lambdas capture this adapter by value, so they hold no
    // reference to a local of this function.
    auto with_chroma = [](auto* f, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int w, PIXEL_YC* row) {
        f(y, cb, cr, w, row);
    };
    // A shift of 1: two neighbouring pixels share one cb and one cr sample.
    k.member<pair_row_to_host_fn>("pair_row_to_host", &byte_rows_kernels::pair_row_to_host,
                                  [=](pair_row_to_host_fn* kernel, pair_row_to_host_fn* twin, check_context& c) {
                                      to_host_rows(kernel, twin, c, 1, with_chroma);
                                  });
    k.member<row_444_to_host_fn>("row_444_to_host", &byte_rows_kernels::row_444_to_host,
                                 [=](row_444_to_host_fn* kernel, row_444_to_host_fn* twin, check_context& c) {
                                     to_host_rows(kernel, twin, c, 0, with_chroma);
                                 });
    // The shared generator still makes chroma planes; the adapter drops them, so the kernel is
    // given lumas only.
    k.member<mono_row_to_host_fn>("mono_row_to_host", &byte_rows_kernels::mono_row_to_host,
                                  [](mono_row_to_host_fn* kernel, mono_row_to_host_fn* twin, check_context& c) {
                                      to_host_rows(kernel, twin, c, 0,
                                                   [](mono_row_to_host_fn* f, const uint8_t* y, const uint8_t*,
                                                      const uint8_t*, int w, PIXEL_YC* row) { f(y, w, row); });
                                  });
    // This kernel writes bare 16-bit lumas instead of pixels, so it cannot go through to_host_rows
    // and repeats its loop, with the exhaustive row at width 512.
    k.member<lumas_to_host_fn>(
        "lumas_to_host", &byte_rows_kernels::lumas_to_host,
        [](lumas_to_host_fn* kernel, lumas_to_host_fn* twin, check_context& c) {
            for (int w : widths(c)) {
                const std::vector<uint8_t> ys = bytes(c, static_cast<size_t>(w), w == 512, false);
                guarded<int16_t> want(static_cast<size_t>(w), int16_t(0x5a5a)), got(want);
                c.run([&] { twin(ys.data(), w, want.data()); }, [&] { kernel(ys.data(), w, got.data()); });
                if (!same_guarded(c, want, got, "width " + std::to_string(w))) return;
            }
        });
    k.member<pair_blocks_from_host_fn>(
        "pair_blocks_from_host", &byte_rows_kernels::pair_blocks_from_host,
        [](pair_blocks_from_host_fn* kernel, pair_blocks_from_host_fn* twin, check_context& c) {
            for (int blocks : block_counts(c)) {
                for (bool one_row : {false, true}) {
                    // Four pixels a block: 3 blocks take 12 pixels, the first row at 0 and the
                    // second at 6. In the one-row case both pointers are the same and the second
                    // half of the buffer is not passed.
                    const std::vector<PIXEL_YC> rows = host_row(c, 4 * static_cast<size_t>(blocks));
                    const PIXEL_YC* row1 = one_row ? rows.data() : rows.data() + 2 * blocks;
                    const size_t n = static_cast<size_t>(blocks);
                    // Each block gives one cb and one cr byte. Declarators on a line are
                    // initialised in order, so want_cb is ready when got_cb copies it.
                    guarded<uint8_t> want_cb(n, 0xa5), got_cb(want_cb), want_cr(n, 0xa5), got_cr(want_cr);
                    c.run([&] { twin(rows.data(), row1, blocks, want_cb.data(), want_cr.data()); },
                          [&] { kernel(rows.data(), row1, blocks, got_cb.data(), got_cr.data()); });
                    const std::string at = "blocks " + std::to_string(blocks) + (one_row ? ", one row" : "");
                    // The planes are compared separately so the message names the one that
                    // differs; after a difference in cb, cr is not compared.
                    if (!same_guarded(c, want_cb, got_cb, at + " cb") || !same_guarded(c, want_cr, got_cr, at + " cr"))
                        return;
                }
            }
        });
    // Random rows, then every 16-bit value (as luma, cb and, reversed, cr) in rows of a frame's width.
    auto from_host_rows = [](check_context& c, auto call) {
        std::vector<std::vector<PIXEL_YC>> rows;
        for (int w : widths(c)) rows.push_back(host_row(c, static_cast<size_t>(w)));
        // Steps of 720 give 92 rows. The last starts at 65520 and runs past 65535, where the
        // uint16_t cast wraps, so it ends with the values 0 to 703 again. A bench run leaves these
        // rows out.
        for (int from = 0; from < 65536 && !c.bench; from += 720) {
            std::vector<PIXEL_YC> row(720);
            for (int j = 0; j < 720; ++j) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(from + j));
                // ~v is -v - 1, so 5 pairs with -6 and -32768 with 32767. Plain negation would
                // have no 16-bit partner for -32768.
                row[static_cast<size_t>(j)] = PIXEL_YC{v, v, static_cast<int16_t>(~v)};
            }
            rows.push_back(row);
        }
        // call returns false at the first row that differs, and the remaining rows are skipped.
        for (const std::vector<PIXEL_YC>& row : rows) {
            if (!call(row)) return;
        }
    };
    k.member<luma_row_from_host_fn>(
        "luma_row_from_host", &byte_rows_kernels::luma_row_from_host,
        [=](luma_row_from_host_fn* kernel, luma_row_from_host_fn* twin, check_context& c) {
            from_host_rows(c, [&](const std::vector<PIXEL_YC>& row) {
                const int w = static_cast<int>(row.size());
                guarded<uint8_t> want(row.size(), 0xa5), got(want);
                c.run([&] { twin(row.data(), w, want.data()); }, [&] { kernel(row.data(), w, got.data()); });
                // The exhaustive rows all have width 720, so the first luma is added to the label
                // to tell them apart.
                return same_guarded(c, want, got, "width " + std::to_string(w) + " from " + std::to_string(row[0].y));
            });
        });
    k.member<chroma_444_from_host_fn>(
        "chroma_444_from_host", &byte_rows_kernels::chroma_444_from_host,
        [=](chroma_444_from_host_fn* kernel, chroma_444_from_host_fn* twin, check_context& c) {
            from_host_rows(c, [&](const std::vector<PIXEL_YC>& row) {
                const int w = static_cast<int>(row.size());
                // All four outputs are copies of want_cb, so they begin alike; the guards of each
                // are checked on their own.
                guarded<uint8_t> want_cb(row.size(), 0xa5), got_cb(want_cb), want_cr(want_cb), got_cr(want_cb);
                c.run([&] { twin(row.data(), w, want_cb.data(), want_cr.data()); },
                      [&] { kernel(row.data(), w, got_cb.data(), got_cr.data()); });
                const std::string at = "width " + std::to_string(w) + " from " + std::to_string(row[0].y);
                return same_guarded(c, want_cb, got_cb, at + " cb") && same_guarded(c, want_cr, got_cr, at + " cr");
            });
        });
}

void add_word_rows(std::deque<kind_check>& kinds)
{
    // As with the byte rows, one twin table, word_rows_kernels_c, stands for every table checked.
    kind_builder<word_rows_kernels> k =
        add_kind<word_rows_kernels>(kinds, "word_rows", &word_rows_kernels::pair_row_to_host, 0, word_rows_kernels_init,
                                    [](const word_rows_kernels&) { return &word_rows_kernels_c; });
    const int first_depth = 9;
    // pair: chroma of (w + 1) / 2 samples; full: w samples, or none (mono) every other width.
    auto rows_to_host = [=](auto* kernel, auto* twin, check_context& c, bool pair) {
        // A bench run starts at 10 bits and returns after that depth, so it covers one depth and
        // one width.
        for (int bits = c.bench ? 10 : first_depth; bits <= 16; ++bits) {
            for (int w : widths(c)) {
                const size_t cw = pair ? static_cast<size_t>((w + 1) / 2) : static_cast<size_t>(w);
                const std::vector<uint8_t> ys = samples(c, static_cast<size_t>(w), bits);
                const std::vector<uint8_t> cbs = samples(c, cw, bits), crs = samples(c, cw, bits);
                // Even widths pass null for both chroma pointers and odd widths pass real planes,
                // so 719 is checked in colour and 720 as mono. The pair kernel gets its chroma at
                // every width.
                const bool mono = !pair && w % 2 == 0;
                const uint8_t* cb = mono ? nullptr : cbs.data();
                const uint8_t* cr = mono ? nullptr : crs.data();
                guarded<PIXEL_YC> want(static_cast<size_t>(w), pixel_canary), got(want);
                c.run([&] { twin(ys.data(), cb, cr, w, bits, want.data()); },
                      [&] { kernel(ys.data(), cb, cr, w, bits, got.data()); });
                if (!same_guarded(c, want, got, std::to_string(bits) + " bits, width " + std::to_string(w))) return;
            }
            if (c.bench) return;
        }
    };
    k.member<word_pair_row_to_host_fn>("pair_row_to_host", &word_rows_kernels::pair_row_to_host,
                                       [=](word_pair_row_to_host_fn* kernel, word_pair_row_to_host_fn* twin,
                                           check_context& c) { rows_to_host(kernel, twin, c, true); });
    k.member<word_full_row_to_host_fn>("full_row_to_host", &word_rows_kernels::full_row_to_host,
                                       [=](word_full_row_to_host_fn* kernel, word_full_row_to_host_fn* twin,
                                           check_context& c) { rows_to_host(kernel, twin, c, false); });
    k.member<word_lumas_to_host_fn>(
        "lumas_to_host", &word_rows_kernels::lumas_to_host,
        [=](word_lumas_to_host_fn* kernel, word_lumas_to_host_fn* twin, check_context& c) {
            for (int bits = first_depth; bits <= 16; ++bits) {
                for (int w : widths(c)) {
                    const std::vector<uint8_t> ys = samples(c, static_cast<size_t>(w), bits);
                    guarded<int16_t> want(static_cast<size_t>(w), int16_t(0x5a5a)), got(want);
                    c.run([&] { twin(ys.data(), w, bits, want.data()); },
                          [&] { kernel(ys.data(), w, bits, got.data()); });
                    if (!same_guarded(c, want, got, std::to_string(bits) + " bits, width " + std::to_string(w))) return;
                }
                // In a bench run only the first depth, 9 bits, is reached.
                if (c.bench) return;
            }
        });
    k.member<word_luma_row_from_host_fn>(
        "luma_row_from_host", &word_rows_kernels::luma_row_from_host,
        [=](word_luma_row_from_host_fn* kernel, word_luma_row_from_host_fn* twin, check_context& c) {
            for (int bits = first_depth; bits <= 16; ++bits) {
                for (int w : widths(c)) {
                    const std::vector<PIXEL_YC> input = host_row(c, static_cast<size_t>(w));
                    std::vector<PIXEL_YC> result = input;
                    for (PIXEL_YC& p : result)
                        if (c.below(3) != 0) p.y = host_value(c);
                    const std::vector<uint8_t> ys_in = samples(c, static_cast<size_t>(w), bits);
                    // Two bytes a sample, so the guards sit straight after byte 2 * w.
                    guarded<uint8_t> want(2 * static_cast<size_t>(w), 0xa5), got(want);
                    c.run([&] { twin(result.data(), input.data(), ys_in.data(), w, bits, want.data()); },
                          [&] { kernel(result.data(), input.data(), ys_in.data(), w, bits, got.data()); });
                    if (!same_guarded(c, want, got, std::to_string(bits) + " bits, width " + std::to_string(w))) return;
                }
                if (c.bench) return;
            }
        });
    // Blocks of two rows and of one row taken twice; some blocks untouched, some with one value changed.
    k.member<word_pair_blocks_from_host_fn>(
        "pair_blocks_from_host", &word_rows_kernels::pair_blocks_from_host,
        [=](word_pair_blocks_from_host_fn* kernel, word_pair_blocks_from_host_fn* twin, check_context& c) {
            for (int bits = first_depth; bits <= 16; ++bits) {
                for (int blocks : block_counts(c)) {
                    for (bool one_row : {false, true}) {
                        // n serves twice: it is the number of pixels in a row (two a block) and
                        // the number of bytes in an output plane (one 16-bit sample a block). 3
                        // blocks give 6 pixels a row and 6 bytes a plane.
                        const size_t n = 2 * static_cast<size_t>(blocks);
                        const std::vector<PIXEL_YC> input = host_row(c, 2 * n);
                        std::vector<PIXEL_YC> result = input;
                        for (PIXEL_YC& p : result) {
                            // cb and cr are drawn apart, so one can change without the other. A
                            // block of two rows has eight such draws and stays whole with a chance
                            // of about (5/6)^8, or 23 percent; from a single row, four draws leave
                            // about 48 percent.
                            if (c.below(6) == 0) p.cb = host_value(c);
                            if (c.below(6) == 0) p.cr = host_value(c);
                        }
                        // Result and input must make the same choice of second row, or the pixels
                        // compared with each other would come from different places.
                        const pixel_rows res{result.data(), one_row ? result.data() : result.data() + n};
                        const pixel_rows inp{input.data(), one_row ? input.data() : input.data() + n};
                        const std::vector<uint8_t> cb_in = samples(c, n / 2, bits), cr_in = samples(c, n / 2, bits);
                        guarded<uint8_t> want_cb(n, 0xa5), got_cb(want_cb), want_cr(want_cb), got_cr(want_cb);
                        c.run(
                            [&] {
                                twin(res, inp, cb_in.data(), cr_in.data(), blocks, bits, want_cb.data(),
                                     want_cr.data());
                            },
                            [&] {
                                kernel(res, inp, cb_in.data(), cr_in.data(), blocks, bits, got_cb.data(),
                                       got_cr.data());
                            });
                        const std::string at = std::to_string(bits) + " bits, blocks " + std::to_string(blocks) +
                                               (one_row ? ", one row" : "");
                        if (!same_guarded(c, want_cb, got_cb, at + " cb") ||
                            !same_guarded(c, want_cr, got_cr, at + " cr"))
                            return;
                    }
                }
                if (c.bench) return;
            }
        });
}

}  // namespace

// The only function here visible to other source files; both tables go into the caller's list, the
// byte rows first.
void add_frames_kinds(std::deque<kind_check>& kinds)
{
    add_byte_rows(kinds);
    add_word_rows(kinds);
}
