// The command's run over a stream: a reader, workers that filter frames in parallel, and the writer.
#include "cli/frame_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "frames/final_rows.h"
#include "frames/frame_memory.h"
#include "cli/editor_host.h"
#include "core/quillfen_core.h"

namespace {

// Frames a worker may ask for around its own: n-2 to n+2.
constexpr int window_reach = 2;
// Frames read beyond the furthest one the next job needs.
constexpr int read_ahead = 2;

// One frame of the window: its bytes as read, and the host's pixels, converted by the first
// worker whose frame needs it (so the conversions run in parallel rather than on the reader).
enum class slot_state { read, converting, converted };

struct window_slot {
    int index = -1;                       // the frame the slot holds, -1 when none
    slot_state state = slot_state::read;  // under shared_run::lock
    std::vector<uint8_t> bytes;
    std::string line;  // Y4M: the frame's FRAME line with its parameters and newline, written back as is
    // Not cleared when allocated: a conversion writes every pixel, and clears the columns beyond
    // the width of a stride wider than the frame.
    frame_array<PIXEL_YC> pixels;
    // The same frame's lumas alone, row r from r * max_w on (the columns from w on are never
    // read): the linked filter's fast passes read these instead of the pixels' lumas.
    std::unique_ptr<int16_t[]> lumas;
};

// Frames, each in a fixed slot (frame k in slot k % slots), so workers look them up without a
// lock: the reader refills a slot only after every frame that may ask for its old content has
// been written.
struct frame_window {
    int w = 0;
    int h = 0;
    int max_w = 0;
    int slots = 0;
    std::vector<window_slot> frames;
};

PIXEL_YC* window_frame(frame_window& win, int k)
{
    if (k < 0) return nullptr;
    window_slot& slot = win.frames[k % win.slots];
    return slot.index == k ? slot.pixels.get() : nullptr;
}

// A frame's output bytes as the filter finishes its rows: each block row is converted once all its
// rows are final, while they are still in the cache.
struct early_output {
    const conversion_context* conversion = nullptr;
    const video_format* format = nullptr;
    int max_w = 0;
    const PIXEL_YC* input_pixels = nullptr;  // the frame the filter was handed, and its bytes
    const uint8_t* input_data = nullptr;
    uint8_t* data = nullptr;  // the frame's bytes in the record being built
    final_rows_progress progress;
};

void convert_final_rows(void* context, const PIXEL_YC* frame, int32_t rows)
{
    early_output& o = *static_cast<early_output*>(context);
    if (o.data == nullptr) return;
    const video_format& f = *o.format;
    const block_band b = take_final_block_rows(o.progress, frame, rows, output_block_rows(f),
                                               [&f](int blocks) { return output_rows_read(f, blocks); });
    if (b.from < b.to)
        frame_rows_from_host(*o.conversion, f, frame, o.input_pixels, o.max_w, o.input_data, o.data, b.from, b.to);
}

struct job {
    int frame = 0;
    int frame_n = 0;  // the length the driver is told; see dispatch_ready
};

struct job_result {
    std::vector<uint8_t> bytes;  // the frame's record in the stream: its FRAME line and its data
    bool kept = false;
    frame_pair pair;
};

struct shared_run {
    std::mutex lock;
    std::condition_variable work_ready;  // workers wait here for jobs
    std::condition_variable work_done;   // the main thread waits here for results and frames
    std::condition_variable room;        // the reader waits here for a free slot
    std::condition_variable converted;   // workers wait here for a frame another worker converts
    std::deque<job> queue;
    std::map<int, job_result> results;
    std::vector<std::vector<uint8_t>> spare_records;  // written records' buffers, for reuse
    bool stop = false;
    int workers_started = 0;                // workers whose filter started and can take frames
    std::atomic<bool> cancel_input{false};  // ends a read the reader thread is blocked in
    std::string worker_error;

    // The input side, written by the reader thread.
    int frames_read = 0;
    bool input_done = false;   // no more frames will be read
    bool have_length = false;  // frames_read is the clip's length
    bool interrupted = false;
    std::exception_ptr read_error;
    // The output side, written by the main thread; the reader looks at them to know when to read.
    int next_dispatch = 0;
    int next_write = 0;
};

struct worker_context {
    shared_run* run = nullptr;
    frame_window* window = nullptr;
    const video_format* format = nullptr;
    const run_config* config = nullptr;
    const filter_source* source = nullptr;
    // The vector set the run was started with (within the --cpu cap), and its row kernels for
    // the conversions: taken once for every worker.
    cpu_set kernel_set = cpu_set_c;
    conversion_context conversion;
};

// ---- one worker ---------------------------------------------------------------------------------

void record_worker_error(shared_run& run, const std::string& message)
{
    std::lock_guard<std::mutex> g(run.lock);
    if (run.worker_error.empty()) run.worker_error = message;
    run.stop = true;
    run.work_done.notify_all();
    run.work_ready.notify_all();
}

// Frame k of the window in the host's pixels: converted here unless another worker has done it
// or is doing it.
void convert_frame(worker_context& ctx, int k)
{
    shared_run& run = *ctx.run;
    window_slot& slot = ctx.window->frames[k % ctx.window->slots];
    {
        std::unique_lock<std::mutex> g(run.lock);
        if (slot.state == slot_state::converting)
            run.converted.wait(g, [&] { return slot.state == slot_state::converted; });
        if (slot.state == slot_state::converted) return;
        slot.state = slot_state::converting;
    }
    const frame_window& win = *ctx.window;
    frame_to_host(ctx.conversion, *ctx.format, slot.bytes.data(), slot.pixels.get(), win.max_w, slot.lumas.get());
    for (int r = 0; r < win.h && win.max_w > win.w; ++r) {
        PIXEL_YC* row = slot.pixels.get() + static_cast<size_t>(r) * win.max_w;
        std::fill(row + win.w, row + win.max_w, PIXEL_YC{0, 0, 0});
    }
    {
        std::lock_guard<std::mutex> g(run.lock);
        slot.state = slot_state::converted;
    }
    run.converted.notify_all();
}

// The frame a window slot holds, for the plug-in module's services.
PIXEL_YC* module_frame(void* context, int k) { return window_frame(*static_cast<frame_window*>(context), k); }

// Where one frame's work goes: the job's record with the frame's FRAME line, its data, and the
// pixels kept for --preview.
uint8_t* start_record(worker_context& ctx, const job& j, job_result& out)
{
    const std::string& line = ctx.window->frames[j.frame % ctx.window->slots].line;
    out.bytes.resize(line.size() + frame_bytes(*ctx.format));
    std::copy(line.begin(), line.end(), out.bytes.begin());
    return out.bytes.data() + line.size();
}

// Converts the rows of result the filter did not report final (all of them where none were) and
// keeps the frame's pixels when --preview asks for it.
void finish_record(worker_context& ctx, const job& j, const PIXEL_YC* result, const final_rows_progress* progress,
                   uint8_t* data, job_result& out)
{
    frame_window& win = *ctx.window;
    const window_slot& slot = win.frames[j.frame % win.slots];
    const PIXEL_YC* const input = slot.pixels.get();
    block_band left{0, output_block_rows(*ctx.format)};
    if (progress != nullptr) left = block_rows_left(*progress, result, left.to);
    if (left.from < left.to)
        frame_rows_from_host(ctx.conversion, *ctx.format, result, input, win.max_w, slot.bytes.data(), data, left.from,
                             left.to);
    if (j.frame != ctx.config->keep_frame) return;
    out.kept = true;
    out.pair.index = j.frame;
    out.pair.w = win.w;
    out.pair.h = win.h;
    out.pair.input.resize(static_cast<size_t>(win.w) * win.h);
    out.pair.output.resize(static_cast<size_t>(win.w) * win.h);
    for (int r = 0; r < win.h; ++r) {
        std::copy(input + static_cast<size_t>(r) * win.max_w, input + static_cast<size_t>(r) * win.max_w + win.w,
                  out.pair.input.begin() + static_cast<size_t>(r) * win.w);
        std::copy(result + static_cast<size_t>(r) * win.max_w, result + static_cast<size_t>(r) * win.max_w + win.w,
                  out.pair.output.begin() + static_cast<size_t>(r) * win.w);
    }
}

// The linked filter on one frame, through the core's entry: the window's frames as the entry's
// window names them, the result built in the worker's own picture and converted to the output a
// band at a time as its rows become final.
void filter_linked(worker_context& ctx, quillfen_instance& filter, PIXEL_YC* result, const job& j, job_result& out)
{
    frame_window& win = *ctx.window;
    quillfen_window w = window_for(j.frame, j.frame_n);
    int32_t wanted[window_slots];
    const int32_t count = window_frames(w, wanted);
    // The newest first: no job handed out earlier needs it, so it rarely means waiting for another
    // worker, and by the time it is done the older ones usually are too.
    for (int32_t i = count - 1; i >= 0; --i) convert_frame(ctx, wanted[i]);
    for (int32_t i = 0; i < window_slots; ++i) {
        const window_slot& slot = win.frames[w.source[i] % win.slots];
        w.image[i] = slot.pixels.get();
        w.luma[i] = slot.lumas.get();
    }
    uint8_t* const data = start_record(ctx, j, out);
    const window_slot& own = win.frames[j.frame % win.slots];
    early_output early{&ctx.conversion, ctx.format, win.max_w, own.pixels.get(), own.bytes.data(), data, {}};
    const quillfen_rows_sink sink{convert_final_rows, &early};
    const quillfen_status status = quillfen_filter_frame(filter, ctx.config->settings, w,
                                                         quillfen_picture{result, win.w, win.h, win.max_w}, &sink);
    if (!status.ok()) throw std::runtime_error(status.error);
    finish_record(ctx, j, result, &early.progress, data, out);
}

// A plug-in module's filter on one frame, the way the editor calls it: it may write the frame it
// is handed, so it gets a copy, and a scratch frame cleared the same for every frame.
void filter_module(worker_context& ctx, editor_host& host, PIXEL_YC* edit, PIXEL_YC* temp, const job& j,
                   job_result& out)
{
    frame_window& win = *ctx.window;
    // Every frame the filter may ask for: n-2 to n+2 within the length it is told, newest first.
    const int64_t last = std::min<int64_t>(int64_t{j.frame} + window_reach, j.frame_n - 1);
    for (int64_t k = last; k >= std::max<int64_t>(0, int64_t{j.frame} - window_reach); --k)
        convert_frame(ctx, static_cast<int>(k));
    const PIXEL_YC* const input = window_frame(win, j.frame);
    const size_t pixel_count = static_cast<size_t>(win.max_w) * win.h;
    std::copy(input, input + pixel_count, edit);
    std::fill(temp, temp + pixel_count, PIXEL_YC{0, 0, 0});
    uint8_t* const data = start_record(ctx, j, out);
    const PIXEL_YC* result = run_editor_frame(host, edit, temp, win.w, win.h, win.max_w, j.frame, j.frame_n);
    finish_record(ctx, j, result, nullptr, data, out);
}

// Takes jobs until the run stops, once the worker's filter has started (an empty failure), and
// hands each to filter_frame(job, result).
template <class FilterFrame>
void serve_jobs(shared_run& run, const std::string& failure, FilterFrame filter_frame)
{
    if (!failure.empty()) {
        record_worker_error(run, "cannot start the filter: " + failure);
    } else {
        std::lock_guard<std::mutex> g(run.lock);
        ++run.workers_started;
    }
    run.work_done.notify_all();
    // A worker whose filter did not start takes no frames.
    while (failure.empty()) {
        job j;
        {
            std::unique_lock<std::mutex> g(run.lock);
            run.work_ready.wait(g, [&] { return run.stop || !run.queue.empty(); });
            if (run.queue.empty()) break;
            j = run.queue.front();
            run.queue.pop_front();
        }
        job_result res;
        {
            std::lock_guard<std::mutex> g(run.lock);
            if (!run.spare_records.empty()) {
                res.bytes.swap(run.spare_records.back());
                run.spare_records.pop_back();
            }
        }
        filter_frame(j, res);
        {
            std::lock_guard<std::mutex> g(run.lock);
            run.results.emplace(j.frame, std::move(res));
        }
        run.work_done.notify_all();
    }
}

void worker_main(worker_context ctx)
{
    shared_run& run = *ctx.run;
    const size_t pixel_count = static_cast<size_t>(ctx.window->max_w) * ctx.window->h;
    try {
        if (ctx.source->module != nullptr) {
            editor_host host;
            host.frame = module_frame;
            host.frame_context = ctx.window;
            check_editor_table(host, *ctx.source->module);
            frame_array<PIXEL_YC> edit = allocate_frame_array<PIXEL_YC>(pixel_count);
            frame_array<PIXEL_YC> temp = allocate_frame_array<PIXEL_YC>(pixel_count);
            const std::string failure = start_editor_filter(host, ctx.config->settings);
            serve_jobs(run, failure, [&](const job& j, job_result& res) {
                filter_module(ctx, host, edit.get(), temp.get(), j, res);
            });
            if (failure.empty()) stop_editor_filter(host);
            return;
        }
        // Each worker has an instance of its own. Its result picture starts cleared; the filter
        // writes every pixel of it before reading one, and the result shows only those.
        frame_array<PIXEL_YC> result = allocate_frame_array<PIXEL_YC>(pixel_count);
        std::fill(result.get(), result.get() + pixel_count, PIXEL_YC{0, 0, 0});
        quillfen_start_options options(ctx.kernel_set);
        options.plain_passes = ctx.config->plain;
        // The work buffers a frame sweeps through (planes, column blocks) on large pages.
        options.allocate = ctx.source->allocate != nullptr ? ctx.source->allocate : allocate_frame_block;
        const quillfen_started started = quillfen_start(options);
        std::string failure = started.status.error;
        if (failure == "this processor cannot run it") failure += " (quillfen --cpu-info shows what was found)";
        serve_jobs(run, failure,
                   [&](const job& j, job_result& res) { filter_linked(ctx, *started.instance, result.get(), j, res); });
        quillfen_stop(started.instance);
    } catch (const std::exception& e) {
        record_worker_error(run, std::string("filter worker failed: ") + e.what());
    }
}

// ---- progress -----------------------------------------------------------------------------------

struct progress_line {
    bool enabled = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_draw;
    bool drawn = false;
};

void draw_progress(progress_line& p, int done, int64_t total, bool final_line)
{
    if (!p.enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (!final_line && p.drawn && now - p.last_draw < std::chrono::milliseconds(200)) return;
    p.last_draw = now;
    p.drawn = true;
    double secs = std::chrono::duration<double>(now - p.start).count();
    double fps = secs > 0.0 ? done / secs : 0.0;
    char line[160];
    if (final_line) {
        std::snprintf(line, sizeof line, "\rquillfen: %d frames in %.1f s, %.2f fps                    ", done, secs,
                      fps);
    } else if (total > 0) {
        double left = fps > 0.0 ? static_cast<double>(total - done) / fps : 0.0;
        std::snprintf(line, sizeof line, "\rquillfen: %d/%lld frames (%.1f%%), %.2f fps, %.0f s left   ", done,
                      static_cast<long long>(total), 100.0 * done / static_cast<double>(total), fps, left);
    } else {
        std::snprintf(line, sizeof line, "\rquillfen: %d frames, %.2f fps   ", done, fps);
    }
    std::fputs(line, stderr);
    if (final_line) std::fputs("\n", stderr);
    std::fflush(stderr);
}

}  // namespace

int64_t frames_in_file(const std::string& path, const video_format& f, size_t header_bytes)
{
    int64_t size = regular_file_size(path);
    if (size < 0) return -1;
    int64_t per_frame = static_cast<int64_t>(frame_bytes(f)) + (f.raw ? 0 : 6);
    int64_t body = size - static_cast<int64_t>(header_bytes);
    if (body < 0 || body % per_frame != 0) return -1;
    return body / per_frame;
}

namespace {

// Reads frames into the window as long as there is room and reason: the slot to fill must no
// longer be needed by any frame still to be written, and no more than read_ahead frames are read
// beyond what the next job needs. Its reads wait in short steps and look at the interrupt flag
// between them (the writing thread takes the interrupts).
void reader_main(shared_run& run, frame_window& win, const video_format& f, byte_reader& in)
{
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> g(run.lock);
            for (;;) {
                if (run.stop) return;
                // An interrupt ends the clip at the frames read so far: they are filtered as its
                // last frames and written, so the output is a complete, valid clip.
                if (interrupt_requested()) {
                    run.input_done = true;
                    run.have_length = true;
                    run.interrupted = true;
                    run.work_done.notify_all();
                    return;
                }
                // In 64 bits: the counts run up to the longest clip, 2^31 - 1 frames.
                bool slot_free = int64_t{run.frames_read} - win.slots < int64_t{run.next_write} - window_reach;
                bool wanted = run.frames_read < int64_t{run.next_dispatch} + window_reach + 1 + read_ahead;
                if (slot_free && wanted) break;
                run.room.wait_for(g, std::chrono::milliseconds(50));
            }
            index = run.frames_read;
        }
        frame_read got = frame_read::end;
        std::exception_ptr error;
        try {
            window_slot& slot = win.frames[index % win.slots];
            slot.index = -1;
            got = read_frame(in, f, index, slot.bytes, slot.line);
            if (got == frame_read::frame) {
                slot.index = index;
                slot.state = slot_state::read;  // published with frames_read below
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Frame numbers are 32-bit: a frame past the longest clip is an error, not a wrapped number.
        if (got == frame_read::frame && !error && index == INT32_MAX)
            error = std::make_exception_ptr(cli_failure{1, "input: more than 2147483647 frames, the longest clip"});
        std::lock_guard<std::mutex> g(run.lock);
        if (got == frame_read::frame && !error) {
            ++run.frames_read;
        } else {
            run.input_done = true;
            run.have_length = true;
            run.interrupted = got == frame_read::interrupted;
            run.read_error = error;
        }
        run.work_done.notify_all();
        if (run.input_done) return;
    }
}

}  // namespace

run_result filter_stream(const filter_source& source, const video_format& f, byte_reader& in, byte_writer& out,
                         const run_config& config)
{
    if (source.module != nullptr) {
        editor_host probe;
        check_editor_table(probe, *source.module);
    }
    // A module with one process-wide state can filter one frame at a time only.
    const int workers = source.module != nullptr ? 1 : std::max(1, config.threads);
    // Frames handed out beyond the oldest one not yet written: four times the workers. Frames are
    // written in order, so a frame that takes longer than its neighbours (a worker preempted by the
    // reader, the writer or the programs at either end of the pipes) holds up every frame after it;
    // with only twice the workers in flight, the others often found nothing to take.
    const int in_flight = 4 * workers;

    frame_window win;
    win.w = f.w;
    win.h = f.h;
    win.max_w = config.max_w > 0 ? config.max_w : f.w;
    // Slot count: frames kept for the jobs in flight (n-2 .. n+2 around each) plus the read-ahead.
    win.slots = in_flight + 2 * window_reach + read_ahead + 2;
    win.frames = std::vector<window_slot>(static_cast<size_t>(win.slots));
    for (window_slot& slot : win.frames) {
        slot.pixels = allocate_frame_array<PIXEL_YC>(static_cast<size_t>(win.max_w) * win.h);
        slot.lumas = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(win.max_w) * win.h);
    }

    shared_run run;
    worker_context ctx;
    ctx.run = &run;
    ctx.window = &win;
    ctx.format = &f;
    ctx.config = &config;
    ctx.source = &source;
    ctx.kernel_set = cpu_best_set();
    ctx.conversion = conversion_context_for(ctx.kernel_set);

    // Threads started from here on keep interrupts off.
    interrupt_mask_guard no_interrupts_here;
    std::vector<std::thread> threads;
    // The reader may be waiting on a quiet pipe (a closed output or a worker error stops the run
    // while the input has nothing to say): the cancel flag ends that wait.
    in.cancel = &run.cancel_input;
    auto stop_threads = [&] {
        {
            std::lock_guard<std::mutex> g(run.lock);
            run.stop = true;
        }
        run.cancel_input.store(true);
        run.work_ready.notify_all();
        run.room.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
        in.cancel = nullptr;
    };

    run_result result;
    progress_line progress;
    progress.enabled = config.progress;
    progress.start = std::chrono::steady_clock::now();
    auto started = progress.start;
    auto total_frames = [&] { return run.have_length ? run.frames_read : config.expected_frames; };

    try {
        for (int i = 0; i < workers; ++i) threads.emplace_back(worker_main, ctx);
        threads.emplace_back(reader_main, std::ref(run), std::ref(win), std::cref(f), std::ref(in));
        // This thread writes: an interrupt must reach it to wake a write blocked on a full pipe.
        accept_interrupts_on_this_thread();

        // Nothing is written before every worker's filter has started.
        std::unique_lock<std::mutex> g(run.lock);
        run.work_done.wait(g, [&] { return run.workers_started == workers || !run.worker_error.empty(); });
        if (!run.worker_error.empty()) fail(1, run.worker_error);
        g.unlock();
        write_stream_header(out, f);
        g.lock();
        for (;;) {
            if (!run.worker_error.empty()) fail(1, run.worker_error);
            // A slow output must not hold an interrupted run until every frame read is written.
            if (interrupted_again() || interrupt_drain_over()) {
                run.interrupted = true;
                break;
            }
            // Hand out the frames whose neighbourhood is known, before writing: a write may wait on
            // the pipe, and the workers should not wait with it. The driver only compares n+1 and n+2
            // with the length, and a clip of four frames or more never makes it read a frame outside
            // the clip, so until the end is seen any count of at least max(n+3, 4) frames behaves
            // exactly like the true length.
            bool handed_out = false;
            while (run.next_dispatch - run.next_write < in_flight) {
                int n = run.next_dispatch;
                bool known = run.have_length ? n < run.frames_read
                                             : run.frames_read >= std::max<int64_t>(int64_t{n} + 3, 4);
                if (!known) break;
                run.queue.push_back(job{n, run.frames_read});
                ++run.next_dispatch;
                handed_out = true;
            }
            if (handed_out) {
                run.work_ready.notify_all();
                run.room.notify_all();
            }
            // Write what is finished, in order; the lock is not held while writing.
            auto it = run.results.find(run.next_write);
            if (it != run.results.end()) {
                job_result res = std::move(it->second);
                run.results.erase(it);
                g.unlock();
                write_bytes(out, res.bytes.data(), res.bytes.size());
                flush_writer(out);  // a reader downstream gets every frame as soon as it is done
                if (res.kept) result.kept = std::move(res.pair);
                g.lock();
                run.spare_records.push_back(std::move(res.bytes));
                ++run.next_write;
                out.frames_whole = run.next_write;
                run.room.notify_all();
                draw_progress(progress, run.next_write, total_frames(), false);
                continue;
            }
            if (run.input_done && run.next_write == run.frames_read) break;
            run.work_done.wait_for(g, std::chrono::milliseconds(50));
        }
        g.unlock();
        stop_threads();
    } catch (...) {
        stop_threads();
        throw;
    }

    flush_writer(out);
    result.frames = run.next_write;
    result.interrupted = run.interrupted;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    draw_progress(progress, run.next_write, total_frames(), true);
    if (run.read_error) std::rethrow_exception(run.read_error);
    return result;
}
