#include "cli/frame_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

frame_pixels allocate_frame_pixels(size_t count)
{
    const size_t bytes = count * sizeof(PIXEL_YC);
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Whole large pages, aligned to them; the advice is only a hint, so its failure is no error.
    constexpr size_t large_page = size_t(2) << 20;
    const size_t rounded = (bytes + large_page - 1) / large_page * large_page;
    p = std::aligned_alloc(large_page, rounded == 0 ? large_page : rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
#else
    p = std::malloc(bytes == 0 ? 1 : bytes);
#endif
    if (p == nullptr) throw std::bad_alloc();
    return frame_pixels(static_cast<PIXEL_YC*>(p));
}
