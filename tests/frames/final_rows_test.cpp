// A frame's output converted a band at a time as the filter reports rows final: each block row once,
// only when every pixel row it reads is final, and the rest after the filter has returned.
#include <gtest/gtest.h>

#include <vector>

#include "frames/final_rows.h"
#include "frames/frame_conversion.h"

namespace {

struct report {
    int frame;  // 0 or 1: which of two frames the rows are of
    int rows;   // rows 0 .. rows - 1 are final
    int from;   // the band it must give
    int to;
};

struct band_case {
    const char* name;
    sample_format format;
    std::vector<report> reports;
    int left_of_frame;  // the frame the filter returns
    int left_from;      // what is left of it to convert
};

TEST(final_rows, each_block_row_is_converted_once_when_all_its_rows_are_final)
{
    const band_case cases[] = {
        // Block rows of pixel rows 0-1, 2-3 and 4: a block row waits for its second row.
        {"4:2:0 of five rows",
         {8, 5, chroma_layout::c420, 8},
         {{0, 1, 0, 0}, {0, 2, 0, 1}, {0, 3, 1, 1}, {0, 4, 1, 2}, {0, 4, 2, 2}, {0, 5, 2, 3}, {0, 9, 3, 3}},
         0,
         3},
        // Single rows; a report past the last row stops at the frame's end.
        {"4:2:2 of four rows", {8, 4, chroma_layout::c422, 10}, {{0, 2, 0, 2}, {0, 7, 2, 4}}, 0, 4},
        // Reported in part: the rest is left.
        {"mono, the rest left", {8, 6, chroma_layout::mono, 8}, {{0, 3, 0, 3}}, 0, 3},
        // A report of another frame starts that frame from its first block row; the frame the filter
        // returns was reported last.
        {"4:2:0, a second frame", {8, 6, chroma_layout::c420, 16}, {{0, 4, 0, 2}, {1, 2, 0, 1}, {1, 6, 1, 3}}, 1, 3},
        // The filter returns a frame none of whose rows it reported: all of it is left.
        {"4:2:0, the frame returned unreported", {8, 6, chroma_layout::c420, 8}, {{0, 6, 0, 3}}, 1, 0},
        {"4:4:4, nothing reported", {8, 3, chroma_layout::c444, 8}, {}, 0, 0},
    };
    const int frames[2] = {};
    for (const band_case& c : cases) {
        const int total = frame_block_rows(c.format);
        final_rows_progress p;
        for (const report& r : c.reports) {
            const block_band b = take_final_block_rows(p, &frames[r.frame], r.rows, total,
                                                       [&c](int blocks) { return frame_rows_read(c.format, blocks); });
            EXPECT_EQ(b.from, r.from) << c.name << ", frame " << r.frame << " rows " << r.rows;
            EXPECT_EQ(b.to, r.to) << c.name << ", frame " << r.frame << " rows " << r.rows;
        }
        const block_band left = block_rows_left(p, &frames[c.left_of_frame], total);
        EXPECT_EQ(left.from, c.left_from) << c.name;
        EXPECT_EQ(left.to, total) << c.name;
    }
}

}  // namespace
