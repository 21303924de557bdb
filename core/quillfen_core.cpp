// The core's entry: a host's frame, window and settings into the frame driver, on a state record
// of the instance's own.
#include "core/quillfen_core.h"

#include <algorithm>
#include <new>

#include "pipeline/pipeline.h"
#include "state/filter_state.h"

struct quillfen_instance {
    filter_state state;
    // The call in hand's window and sink, which the hooks below answer from.
    const quillfen_window* window = nullptr;
    const quillfen_rows_sink* sink = nullptr;
};

namespace {

// The lumas of a frame the filter was handed: always one of the window's images.
const int16_t* window_lumas(void* context, const void* frame)
{
    const quillfen_window& w = *static_cast<const quillfen_instance*>(context)->window;
    for (int32_t i = 0; i < window_slots; ++i) {
        if (w.image[i] == frame) return w.luma[i];
    }
    return nullptr;
}

void report_rows(void* context, const void* frame, int32_t rows)
{
    const quillfen_rows_sink& sink = *static_cast<const quillfen_instance*>(context)->sink;
    sink.rows_final(sink.context, static_cast<const PIXEL_YC*>(frame), rows);
}

std::string window_problem(const quillfen_window& window, const quillfen_picture& out)
{
    if (window.frame_count < 1 || window.frame < 0 || window.frame >= window.frame_count)
        return "frame " + std::to_string(window.frame) + " is not in a clip of " + std::to_string(window.frame_count) +
               " frames";
    for (int32_t i = 0; i < window_slots; ++i) {
        if (window.image[i] == nullptr) return "no image for frame " + std::to_string(window.source[i]);
        if (window.image[i] == out.pixels) return "the result picture is one of the window's images";
    }
    if (out.pixels == nullptr || out.w < 1 || out.h < 1 || out.stride < out.w)
        return "the result picture has no pixels, or a stride below its width";
    return std::string();
}

}  // namespace

quillfen_window window_for(int32_t n, int32_t frame_count)
{
    quillfen_window w;
    w.frame = n;
    w.frame_count = frame_count;
    // In 64 bits: at the end of a clip of 2^31 - 1 frames, n + 2 lies beyond the 32-bit range.
    const int64_t wide = n;
    int64_t prev2 = wide - 2;
    int64_t prev = wide - 1;
    int64_t next = wide + 1;
    int64_t next2 = wide + 2;
    // At the clip's ends a missing earlier frame takes the frame as far after n, then a missing
    // later one the (already settled) frame as far before n; each rule sees those before it.
    if (prev2 < 0) prev2 = next2;
    if (prev < 0) prev = next;
    if (next >= frame_count) next = prev;
    if (next2 >= frame_count) next2 = prev2;
    // Clips of one to three frames still leave some outside: those take the nearest frame.
    const int64_t slots[window_slots] = {prev2, prev, wide, next, next2};
    const int64_t last = std::max(frame_count, 1) - 1;
    for (int32_t i = 0; i < window_slots; ++i)
        w.source[i] = static_cast<int32_t>(std::clamp<int64_t>(slots[i], 0, last));
    return w;
}

int32_t window_frames(const quillfen_window& w, int32_t (&frames)[window_slots])
{
    int32_t sorted[window_slots];
    std::copy(w.source, w.source + window_slots, sorted);
    std::sort(sorted, sorted + window_slots);
    return static_cast<int32_t>(std::unique_copy(sorted, sorted + window_slots, frames) - frames);
}

quillfen_started quillfen_start(const quillfen_start_options& options)
{
    quillfen_started started;
    quillfen_instance* instance = new (std::nothrow) quillfen_instance;
    if (instance == nullptr) {
        started.status.error = "out of memory for the filter";
        return started;
    }
    filter_state& st = instance->state;
    st.allocate_hook = options.allocate;
    st.use_fast_path = !options.plain_passes;
    // The plain passes' planes only where they run: the fast passes never touch them.
    st.planes_when_needed = !options.plain_passes;
    start_filter_record(st, options.kernel_set);
    if (st.lines_block == nullptr) {
        started.status.error = "its work buffers could not be allocated";
    } else if (!st.kernels_usable) {
        started.status.error = "this processor cannot run it";
    }
    if (!started.status.ok()) {
        quillfen_stop(instance);
        return started;
    }
    st.luma_plane = window_lumas;
    st.luma_plane_context = instance;
    started.instance = instance;
    return started;
}

void quillfen_stop(quillfen_instance* instance)
{
    if (instance == nullptr) return;
    filter_exit_state(instance->state);
    delete instance;
}

cpu_set quillfen_kernel_set(const quillfen_instance& instance) { return instance.state.kernel_set; }

quillfen_status quillfen_filter_frame(quillfen_instance& instance, const quillfen_settings& settings,
                                      const quillfen_window& window, const quillfen_picture& out,
                                      const quillfen_rows_sink* sink)
{
    quillfen_status status;
    status.error = settings_problem(settings);
    if (status.ok()) status.error = window_problem(window, out);
    if (status.ok() && (out.w > filter_max_w || out.h > filter_max_h))
        status.error = "frames of " + std::to_string(out.w) + " x " + std::to_string(out.h) +
                       " are larger than the filter takes (" + std::to_string(filter_max_w) + " x " +
                       std::to_string(filter_max_h) + ")";
    if (!status.ok()) return status;

    filter_state& st = instance.state;
    const frame_thresholds thresholds = frame_thresholds_for(settings);
    store_frame_values(st, thresholds);
    FILTER_PROC_INFO frame{};
    frame.ycp_edit = const_cast<PIXEL_YC*>(window.image[window_middle]);  // only read
    frame.ycp_temp = out.pixels;
    frame.w = out.w;
    frame.h = out.h;
    frame.max_w = out.stride;
    frame.max_h = out.h;
    frame.frame = window.frame;
    frame.frame_n = window.frame_count;
    const neighbour_frames neighbours{window.image[0], window.image[1], window.image[3], window.image[4]};

    instance.window = &window;
    instance.sink = sink;
    const bool have_sink = sink != nullptr && sink->rows_final != nullptr;
    st.rows_final = have_sink ? report_rows : nullptr;
    st.rows_final_context = have_sink ? &instance : nullptr;
    const bool done = run_frame_stages(st, thresholds, &frame, neighbours);
    st.rows_final = nullptr;
    st.rows_final_context = nullptr;
    instance.window = nullptr;
    instance.sink = nullptr;
    if (!done) status.error = "out of memory for the frame's work buffers";
    return status;
}

quillfen_size_check quillfen_check_frame_size(int32_t w, int32_t h, int32_t chroma_shift_x, int32_t chroma_shift_y)
{
    quillfen_size_check c;
    c.w = w;
    c.h = h;
    c.fits = w <= filter_max_w && h <= filter_max_h;
    c.looks_pal = h == 576;
    c.not_standard_definition = w > 768 || h > 576;
    if (c.fits) return c;
    // Whole chroma samples across (and never an odd left edge); down, whole chroma rows and an
    // even number of lines off the top, so that the first field stays first.
    const int32_t step_x = std::max(2, 1 << std::clamp(chroma_shift_x, 0, 2));
    const int32_t step_y = std::max(2, 1 << std::clamp(chroma_shift_y, 0, 1));
    c.crop.w = w > filter_max_w ? filter_max_w / step_x * step_x : w;
    c.crop.h = h > filter_max_h ? filter_max_h / step_y * step_y : h;
    // Centred, rounded down to the step across and to the nearer step down.
    c.crop.left = (w - c.crop.w) / (2 * step_x) * step_x;
    c.crop.top = (h - c.crop.h + step_y) / (2 * step_y) * step_y;
    return c;
}

std::string quillfen_frame_size_message(const quillfen_size_check& c, const std::string& crop_call)
{
    if (c.fits) return std::string();
    const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
    const std::string limit = std::to_string(c.max_w) + " x " + std::to_string(c.max_h);
    if (c.looks_pal)
        return "frames of " + size + " are PAL video, which the filter is not made for: it takes NTSC frames up to " +
               limit;
    // A crop would only cut a corner out of such a picture, whose dots no longer sit where the filter
    // looks for them.
    if (c.not_standard_definition)
        return "frames of " + size +
               " are not NTSC standard definition: the filter is made for composite captures of " + limit +
               " or smaller; filter the capture at its own size, before it is scaled up";
    std::string message = "frames of " + size + " are larger than the filter takes (" + limit +
                          "): crop them first, taking an even number of lines off the top to keep the field order, "
                          "e.g. " +
                          crop_call;
    if (c.w == 720 && c.h == 486) message += " (720 x 486 is the usual D1 NTSC size)";
    return message;
}
