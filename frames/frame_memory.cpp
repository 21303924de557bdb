// Frame memory on large pages where the system offers them.
#include "frames/frame_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* allocate_frame_block(size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t large_page = size_t(2) << 20;
    if (bytes >= (size_t(1) << 20)) {
        // Advised wherever the block fills at least half a large page (a 720 x 480 frame falls just
        // short of one); the advice is a hint, and its failure no error.
        const size_t rounded = (bytes + large_page - 1) / large_page * large_page;
        void* p = std::aligned_alloc(large_page, rounded);
        const size_t advised = (bytes + large_page / 2) / large_page * large_page;
        if (p != nullptr && advised > 0) ::madvise(p, advised, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}
