#include "cli/frame_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

void* allocate_large_pages(size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Aligned to large pages and rounded up to them, and advised to take a large page wherever the
    // block fills at least half of it: a 720 x 480 frame falls just short of one. A last page that
    // would lie mostly idle is left to small pages. The advice is only a hint, so its failure is no
    // error.
    constexpr size_t large_page = size_t(2) << 20;
    const size_t rounded = (bytes + large_page - 1) / large_page * large_page;
    void* p = std::aligned_alloc(large_page, rounded == 0 ? large_page : rounded);
    const size_t advised = (bytes + large_page / 2) / large_page * large_page;
    if (p != nullptr && advised > 0) ::madvise(p, advised, MADV_HUGEPAGE);
    return p;
#else
    return std::malloc(bytes == 0 ? 1 : bytes);
#endif
}

}  // namespace

frame_pixels allocate_frame_pixels(size_t count)
{
    void* p = allocate_large_pages(count * sizeof(PIXEL_YC));
    if (p == nullptr) throw std::bad_alloc();
    return frame_pixels(static_cast<PIXEL_YC*>(p));
}

void* allocate_work_block(size_t bytes)
{
    // A large page for a small block would mostly lie idle.
    return bytes >= (size_t(1) << 20) ? allocate_large_pages(bytes) : std::malloc(bytes == 0 ? 1 : bytes);
}
