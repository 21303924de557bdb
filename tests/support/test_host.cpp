// The test host: a stand-in for the editor that serves its cache services for real.
#include "tests/support/test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "aviutl/filter_table.h"
#include "state/filter_state.h"

namespace {

// Padding and scratch contents nothing should depend on.
PIXEL_YC padding_pixel(std::size_t k) { return PIXEL_YC{int16_t(-3001 - k % 7), int16_t(1999), int16_t(-1999)}; }

// Each channel takes a different 16-bit slice of one product, which wraps modulo 2^32, so the
// pattern is repeatable without a random generator. For k = 1, x is 0x9E3779B1 and the pixel is
// (-25033, 14201, 31153); k = 0 gives all zeros.
PIXEL_YC garbage_pixel(std::size_t k)
{
    const uint32_t x = static_cast<uint32_t>(k) * 2654435761u;
    return PIXEL_YC{static_cast<int16_t>(x >> 16), static_cast<int16_t>(x >> 8), static_cast<int16_t>(x)};
}

// Faults are collected rather than raised, so a run goes on to its end and a test can look at the
// whole list afterwards.
void fault(test_host& host, const std::string& what) { host.faults.push_back(what); }

// The cast back relies on filter being the first member of host_filter, so both share one address.
// Comparing with host->filter() then confirms that the driver passed the live object itself and
// not a copy of it.
test_host& owner_of(void* fp)
{
    test_host* host = fp != nullptr ? static_cast<host_filter*>(fp)->owner : nullptr;
    if (host == nullptr || fp != host->filter()) {
        std::fprintf(stderr, "test host: a service was called with a foreign filter pointer\n");
        std::abort();
    }
    return *host;
}

// The width asked for has to be the row stride max_w, not the visible width w, and the height is
// that of the edit buffer. A mismatch still answers 1, so the driver carries on and the fault
// shows up in host.faults.
int QF_CDECL service_set_cache_size(void* fp, int w, int h, int d, int flag)
{
    test_host& host = owner_of(fp);
    host.calls.push_back(host_call{host_call::cache_size, 0});
    if (w != host.clip->max_w || h != host.max_h || d != 5 || flag != 0) {
        fault(host, "set_ycp_filtering_cache_size(" + std::to_string(w) + ", " + std::to_string(h) + ", " +
                        std::to_string(d) + ", " + std::to_string(flag) + ")");
    }
    return 1;
}

// The call is logged before anything is checked, so check_driver_calls sees wrong requests too. A
// number outside the clip gets the out-of-range image, never null; null comes back only for frames
// the test listed in null_frames.
PIXEL_YC* QF_CDECL service_get_cache_ex(void* fp, void* editp, int n, int* w, int* h)
{
    test_host& host = owner_of(fp);
    host.calls.push_back(host_call{host_call::fetch, n});
    if (editp != &host.edit_handle || w != nullptr || h != nullptr) {
        fault(host, "get_ycp_filtering_cache_ex for frame " + std::to_string(n) + " with wrong arguments");
    }
    const int32_t frame_n = static_cast<int32_t>(host.clip->frames.size());
    if (n < 0 || n >= frame_n) {
        return host.out_of_range_image.pixels.data();
    }
    if (std::find(host.null_frames.begin(), host.null_frames.end(), n) != host.null_frames.end()) {
        return nullptr;
    }
    // The cache's images are the host's; the filter only reads them.
    return const_cast<PIXEL_YC*>(host.clip->frames[static_cast<std::size_t>(n)].pixels.data());
}

// One function without parameters can fill every unused slot because it ends the process and never
// returns to its caller.
void QF_CDECL service_trap()
{
    std::fprintf(stderr, "test host: the filter called a service it has no business with\n");
    std::abort();
}

// The driver asks for the cache, fetches n-2, n-1, n+1, n+2 and then, in short clips, frames of the
// clip only. A frame that it does not process makes no call at all.
void check_driver_calls(test_host& host, int32_t n)
{
    const auto& calls = host.calls;
    if (calls.empty()) {
        return;
    }
    const int32_t frame_n = static_cast<int32_t>(host.clip->frames.size());
    // At frame 0 this is -2, -1, 1, 2: the driver must ask for all four neighbours even where they
    // lie outside the clip.
    const int32_t expected[4] = {n - 2, n - 1, n + 1, n + 2};
    bool in_order = calls.size() >= 5 && calls[0].kind == host_call::cache_size;
    for (std::size_t i = 1; in_order && i < 5; ++i) {
        in_order = calls[i].kind == host_call::fetch && calls[i].frame == expected[i - 1];
    }
    if (!in_order) {
        fault(host, "frame " + std::to_string(n) + ": calls out of order");
    }
    // From the sixth call on, only fetches inside the clip pass; a second cache-size request here
    // is a fault as well.
    for (std::size_t i = 5; i < calls.size(); ++i) {
        if (calls[i].kind != host_call::fetch || calls[i].frame < 0 || calls[i].frame >= frame_n) {
            fault(host, "frame " + std::to_string(n) + ": call " + std::to_string(i) + " asks outside the clip");
        }
    }
}

// Shared by both ways of running a frame; call gets the record by reference because the driver may
// exchange its two buffer pointers. max_h must be at least the clip's h, since the whole input
// frame is copied into a buffer of max_h rows.
template <typename Call>
frame_outcome run_frame_with(test_host& host, int32_t n, Call call)
{
    const test_clip& clip = *host.clip;
    const std::size_t elements = static_cast<std::size_t>(host.max_h) * clip.max_w;
    std::vector<PIXEL_YC> edit(elements);
    std::vector<PIXEL_YC> temp(elements);
    const test_frame& input = clip.frames[static_cast<std::size_t>(n)];
    std::copy(input.pixels.begin(), input.pixels.end(), edit.begin());
    // Rows below the clip's last one exist only when a test raised max_h; they get the padding
    // pattern like the columns beyond w.
    for (std::size_t k = input.pixels.size(); k < elements; ++k) {
        edit[k] = padding_pixel(k);
    }
    // Shifting the pattern by n gives each frame different scratch contents, so a result that
    // depends on them is unlikely to repeat.
    for (std::size_t k = 0; k < elements; ++k) {
        temp[k] = garbage_pixel(k + static_cast<std::size_t>(n));
    }
    const std::vector<PIXEL_YC> edit_before = edit;

    FILTER_PROC_INFO info = frame_info(host, n);
    info.ycp_edit = edit.data();
    info.ycp_temp = temp.data();

    // The log covers one frame only, and check_driver_calls counts positions from its start, so it
    // has to be emptied before each call.
    host.calls.clear();
    frame_outcome outcome;
    outcome.returned = call(info);
    check_driver_calls(host, n);

    // The driver may leave the pointers alone or swap them, but the record must still name both
    // buffers, once each. Otherwise the outcome goes back with an empty result, since reading
    // through a stray pointer could fail.
    const bool edit_ok = info.ycp_edit == edit.data() || info.ycp_edit == temp.data();
    const bool temp_ok = info.ycp_temp == edit.data() || info.ycp_temp == temp.data();
    if (!edit_ok || !temp_ok || info.ycp_edit == info.ycp_temp) {
        fault(host, "frame " + std::to_string(n) + ": ycp_edit and ycp_temp no longer point at the two buffers");
        return outcome;
    }
    const std::size_t visible = static_cast<std::size_t>(clip.h) * clip.max_w;
    outcome.result.assign(info.ycp_edit, info.ycp_edit + visible);
    // True only after a swap that left every input pixel unchanged, the padding included.
    outcome.temp_holds_input = info.ycp_temp == edit.data() && edit == edit_before;
    return outcome;
}

}  // namespace

// The column is k modulo max_w: with w = 3 and max_w = 5, k = 7 is column 2 and gets fill, while k
// = 8 is column 3 and gets padding.
test_frame make_frame(int32_t w, int32_t h, int32_t max_w, PIXEL_YC fill)
{
    test_frame f{w, h, max_w, std::vector<PIXEL_YC>(static_cast<std::size_t>(h) * max_w)};
    for (std::size_t k = 0; k < f.pixels.size(); ++k) {
        f.pixels[k] = static_cast<int32_t>(k % static_cast<std::size_t>(max_w)) < w ? fill : padding_pixel(k);
    }
    return f;
}

// With w = 3 and max_w = 5, row 1 is taken from elements 5 to 7 and lands at 3 to 5 of the result.
std::vector<PIXEL_YC> visible_pixels(const PIXEL_YC* image, int32_t w, int32_t h, int32_t max_w)
{
    std::vector<PIXEL_YC> out;
    out.reserve(static_cast<std::size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r) {
        out.insert(out.end(), image + static_cast<std::ptrdiff_t>(r) * max_w,
                   image + static_cast<std::ptrdiff_t>(r) * max_w + w);
    }
    return out;
}

// source is called once per pixel, by frame, then row, then column, so a source that keeps a
// running state gives repeatable clips.
test_clip make_clip(int32_t w, int32_t h, int32_t max_w, int32_t frame_n, const pixel_source& source)
{
    test_clip clip{w, h, max_w, {}};
    for (int32_t n = 0; n < frame_n; ++n) {
        test_frame f = make_frame(w, h, max_w, PIXEL_YC{0, 0, 0});
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                f.at(r, c) = source(n, r, c);
            }
        }
        clip.frames.push_back(std::move(f));
    }
    return clip;
}

// The host keeps pointers to the clip and into itself, so the clip must outlive it and the host
// must not be copied or moved afterwards. max_h and null_frames are reset here; a test sets its
// own values after this call. The track bars and check boxes keep what they hold.
void init_test_host(test_host& host, const test_clip& clip)
{
    host.clip = &clip;
    host.max_h = clip.h;
    host.calls.clear();
    host.faults.clear();
    host.null_frames.clear();
    host.out_of_range_image = make_frame(clip.w, clip.h, clip.max_w, PIXEL_YC{0x7AB, -0x7AB, 0x7AB});

    std::fill(std::begin(host.exfunc.unused_0_43), std::end(host.exfunc.unused_0_43), service_trap);
    std::fill(std::begin(host.exfunc.unused_45_49), std::end(host.exfunc.unused_45_49), service_trap);
    std::fill(std::begin(host.exfunc.unused_51_72), std::end(host.exfunc.unused_51_72), service_trap);
    host.exfunc.set_ycp_filtering_cache_size = service_set_cache_size;
    host.exfunc.get_ycp_filtering_cache_ex = service_get_cache_ex;

    // The live object starts as a copy of the plug-in's description, as the editor makes it.
    host.object.filter = *GetFilterTable();
    host.object.filter.track = host.track;
    host.object.filter.check = host.check;
    host.object.filter.exfunc = &host.exfunc;
    host.object.owner = &host;
}

// The buffer pointers stay null until run_frame_with sets them. line_size counts bytes of a whole
// row with its padding, whereas max_w counts pixels.
FILTER_PROC_INFO frame_info(const test_host& host, int32_t n)
{
    const test_clip& clip = *host.clip;
    FILTER_PROC_INFO info{};
    info.w = clip.w;
    info.h = clip.h;
    info.max_w = clip.max_w;
    info.max_h = host.max_h;
    info.frame = n;
    info.frame_n = static_cast<int32_t>(clip.frames.size());
    info.editp = const_cast<int*>(&host.edit_handle);
    info.yc_size = sizeof(PIXEL_YC);
    info.line_size = clip.max_w * static_cast<int32_t>(sizeof(PIXEL_YC));
    return info;
}

// Images are told apart by the address of their first pixel, not by contents, so equal frames keep
// different numbers and a pointer into the middle of a frame gives -2.
int32_t frame_of_image(const test_host& host, const PIXEL_YC* image)
{
    if (image == host.out_of_range_image.pixels.data()) {
        return -1;
    }
    for (std::size_t n = 0; n < host.clip->frames.size(); ++n) {
        if (image == host.clip->frames[n].pixels.data()) {
            return static_cast<int32_t>(n);
        }
    }
    return -2;
}

frame_outcome run_frame(test_host& host, filter_state& st, int32_t n, frame_buffer_alloc_fn* alloc)
{
    return run_frame_with(host, n,
                          [&](FILTER_PROC_INFO& info) { return filter_proc_state(st, host.filter(), &info, alloc); });
}

// The exported function takes no state argument, so st is bound around the call and the earlier
// binding is put back before returning.
frame_outcome run_frame_exported(test_host& host, filter_state& st, int32_t n)
{
    filter_state* previous = bind_filter_state(&st);
    frame_outcome outcome = run_frame_with(
        host, n, [&](FILTER_PROC_INFO& info) { return GetFilterTable()->func_proc(host.filter(), &info); });
    bind_filter_state(previous);
    return outcome;
}

// The same st passes through all frames, so whatever it carries from one frame reaches the next.
// Driver faults are not reported here but gather in host.faults.
std::vector<std::vector<PIXEL_YC>> run_clip(test_host& host, filter_state& st)
{
    std::vector<std::vector<PIXEL_YC>> results;
    for (int32_t n = 0; n < static_cast<int32_t>(host.clip->frames.size()); ++n) {
        const frame_outcome outcome = run_frame(host, st, n);
        results.push_back(visible_pixels(outcome.result.data(), host.clip->w, host.clip->h, host.clip->max_w));
    }
    return results;
}
