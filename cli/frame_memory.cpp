#include "cli/frame_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

void* allocate_large_pages(size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Aligned to large pages, and advised to take them for the whole ones it holds: the rest is
    // left to small pages, where a large one would lie mostly idle. The advice is only a hint, so
    // its failure is no error.
    constexpr size_t large_page = size_t(2) << 20;
    const size_t rounded = (bytes + large_page - 1) / large_page * large_page;
    void* p = std::aligned_alloc(large_page, rounded == 0 ? large_page : rounded);
    if (p != nullptr && bytes >= large_page) ::madvise(p, bytes / large_page * large_page, MADV_HUGEPAGE);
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
