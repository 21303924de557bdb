#include "frame_server/served_frames.h"

#include <algorithm>

#include "frames/final_rows.h"
#include "frames/frame_memory.h"

namespace {

// Where one call puts the filter's result: the output frame's planes, converted a band at a time
// as the filter reports rows final, while they are still in the cache.
struct call_output {
    const conversion_context* conversion = nullptr;
    const sample_format* format = nullptr;
    const PIXEL_YC* input = nullptr;  // the pixels of frame n, as the filter was handed them
    frame_planes in;                  // frame n's samples
    frame_planes out;                 // the output frame's
    final_rows_progress progress;
};

// The rows the filter reports final in frame, converted to the output a block row at a time.
void convert_final_rows(void* context, const PIXEL_YC* frame, int32_t rows)
{
    call_output& o = *static_cast<call_output*>(context);
    const sample_format& f = *o.format;
    const block_band b = take_final_block_rows(o.progress, frame, rows, frame_block_rows(f),
                                               [&f](int blocks) { return frame_rows_read(f, blocks); });
    if (b.from < b.to) frame_planes_rows_from_host(*o.conversion, f, frame, o.input, f.w, o.in, o.out, b.from, b.to);
}

// What one call holds, given back on every way out.
struct call_holdings {
    served_clip& clip;
    converted_frame* converted[window_slots] = {};
    pooled_instance* filter = nullptr;

    ~call_holdings()
    {
        if (filter != nullptr) give_back_instance(clip.instances, filter);
        for (converted_frame* f : converted) {
            if (f != nullptr) release_converted(clip.cache, f);
        }
    }
};

}  // namespace

void start_served_clip(served_clip& clip, const sample_format& format, int32_t frame_count,
                       const quillfen_settings& settings, int threads, cpu_set kernel_set)
{
    clip.format = format;
    clip.frame_count = frame_count;
    clip.settings = settings;
    init_converted_frames(clip.cache, format, threads, conversion_context_for(kernel_set));
    quillfen_start_options options(kernel_set);
    // The work buffers a frame sweeps through (planes, column blocks) on large pages.
    options.allocate = allocate_frame_block;
    init_instance_pool(clip.instances, options, format.w, format.h);
}

void close_served_clip(served_clip& clip) { close_instance_pool(clip.instances); }

quillfen_status serve_frame(served_clip& clip, int32_t n, const int32_t (&indices)[window_slots],
                            const frame_planes (&sources)[window_slots], int32_t count, const frame_planes& out)
{
    call_holdings held{clip};
    quillfen_window window = window_for(n, clip.frame_count);
    int32_t own = 0;  // the position of frame n among the sources
    for (int32_t i = 0; i < count; ++i) {
        if (indices[i] == n) own = i;
    }
    // The newest first: no call for an earlier frame needs it, so it is rarely another call's to
    // convert, and by the time it is done the older ones usually are too.
    for (int32_t i = count - 1; i >= 0; --i) held.converted[i] = acquire_converted(clip.cache, indices[i], sources[i]);
    for (int32_t slot = 0; slot < window_slots; ++slot) {
        const int32_t i = static_cast<int32_t>(std::find(indices, indices + count, window.source[slot]) - indices);
        window.image[slot] = held.converted[i]->pixels.get();
        window.luma[slot] = held.converted[i]->lumas.get();
    }

    quillfen_status status;
    held.filter = take_instance(clip.instances, status);
    if (held.filter == nullptr) {
        status.error = "cannot start the filter: " + status.error;
        return status;
    }
    const sample_format& format = clip.format;
    const PIXEL_YC* const input = window.image[window_middle];
    call_output output{&clip.cache.conversion, &format, input, sources[own], out, {}};
    const quillfen_rows_sink sink{convert_final_rows, &output};
    const quillfen_picture result = pooled_picture(clip.instances, *held.filter);
    status = quillfen_filter_frame(*held.filter->instance, clip.settings, window, result, &sink);
    if (!status.ok()) return status;

    // What the filter did not report final is converted now: the rest of a frame reported in part,
    // any other frame whole.
    const block_band left = block_rows_left(output.progress, result.pixels, frame_block_rows(format));
    if (left.from < left.to)
        frame_planes_rows_from_host(clip.cache.conversion, format, result.pixels, input, format.w, output.in,
                                    output.out, left.from, left.to);
    return status;
}
