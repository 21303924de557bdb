// Where the frames' memory is advised to take large pages: the kernel lists the advice among the
// flags of the mapping that holds a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "frames/frame_memory.h"
#include "host/host_records.h"

namespace {

// Whether the mapping holding address p carries the large-page advice; false when none holds it.
bool advised_large_pages(const void* p)
{
    std::ifstream maps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long lo = 0, hi = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%llx%c%llx", &lo, &dash, &hi) == 3 && dash == '-') {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

bool system_offers_large_pages()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// Only the advice that must be there is looked for: a block may come from memory an earlier,
// advised block held, so a block's lack of advice is no firm outcome.
TEST(frame_memory, frame_sized_blocks_are_advised_to_take_large_pages)
{
    if (!system_offers_large_pages()) GTEST_SKIP() << "the system offers no large pages";
    // 2,073,600 bytes, just under one large page.
    const frame_array<PIXEL_YC> frame = allocate_frame_array<PIXEL_YC>(720 * 480);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(advised_large_pages(frame.get()));
    // An 800-row frame of 720 pixels fills its second large page by more than half.
    const frame_array<PIXEL_YC> tall = allocate_frame_array<PIXEL_YC>(720 * 800);
    EXPECT_TRUE(advised_large_pages(tall.get() + 720 * 800 - 1));
    // The work buffers' smallest large block.
    void* work = allocate_frame_block(size_t(1) << 20);
    ASSERT_NE(work, nullptr);
    EXPECT_TRUE(advised_large_pages(work));
    std::free(work);
}

}  // namespace
