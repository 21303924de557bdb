// The demo clip: a dot-free picture that moves, and the same with simulated dot crawl.
#include "cli/demo_clip.h"

#include "cli/bitmap_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int clip_w = 720;
constexpr int clip_h = 480;

// Line-locked 13.5 MHz sampling of 525-line video: 858 samples a line, the active 720 starting 122
// samples after the line's sync. The subcarrier makes 227.5 cycles a line, so one sample advances it
// by 455/1716 of a cycle and its phase is kept as an exact index into a 1716-entry table.
constexpr int line_samples = 858;
constexpr int active_start = 122;
constexpr int phase_steps = 2 * line_samples;  // 1716
constexpr int phase_per_sample = 455;          // 227.5 cycles / 858 samples, in 1/1716 cycle
constexpr int frame_lines = 525;
constexpr int second_field_start = 263;  // the second field begins 263 lines into the frame
constexpr int first_active_line = 21;    // active lines begin this far into each field

// Filter half lengths: the encoder's chroma band limit, the decoder's luma notch and its chroma
// low-pass after demodulation. Each line is worked on with a margin wide enough that no filter ever
// reaches past the end of its input.
constexpr int encode_half = 5;
constexpr int notch_half = 12;
constexpr int demod_half = 6;
constexpr int margin = 32;
static_assert(margin >= encode_half + notch_half + demod_half);
constexpr int ext_w = clip_w + 2 * margin;

constexpr double pi = 3.14159265358979323846;

struct rgb {
    float r, g, b;
};

struct tables {
    std::array<float, phase_steps> sin_t;
    std::array<float, phase_steps> cos_t;
    std::vector<float> encode_lpf;  // 2*encode_half+1 taps, unit gain at DC
    std::vector<float> notch;       // 2*notch_half+1 taps, unit gain at DC, zero at the subcarrier
    std::vector<float> demod_lpf;   // 2*demod_half+1 taps, unit gain at DC
};

std::vector<float> hann_lowpass(int half)
{
    std::vector<double> w(2 * half + 1);
    double sum = 0.0;
    for (int k = -half; k <= half; ++k) {
        w[k + half] = 0.5 * (1.0 + std::cos(pi * k / (half + 1)));
        sum += w[k + half];
    }
    std::vector<float> taps(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) taps[i] = static_cast<float>(w[i] / sum);
    return taps;
}

// Luma notch: the identity minus a band-pass around the subcarrier. The band-pass is a Hann-windowed
// cosine with its mean taken out, so it passes nothing at DC, scaled to pass the subcarrier exactly.
std::vector<float> subcarrier_notch(int half)
{
    const double omega = 2.0 * pi * phase_per_sample / phase_steps;
    std::vector<double> w(2 * half + 1), c(2 * half + 1);
    double w_sum = 0.0, wc_sum = 0.0;
    for (int k = -half; k <= half; ++k) {
        w[k + half] = 0.5 * (1.0 + std::cos(pi * k / (half + 1)));
        c[k + half] = std::cos(omega * k);
        w_sum += w[k + half];
        wc_sum += w[k + half] * c[k + half];
    }
    const double beta = wc_sum / w_sum;
    std::vector<double> band(w.size());
    double gain = 0.0;  // the band-pass's response at the subcarrier (real: the taps are symmetric)
    for (int k = -half; k <= half; ++k) {
        band[k + half] = w[k + half] * (c[k + half] - beta);
        gain += band[k + half] * c[k + half];
    }
    std::vector<float> taps(w.size());
    for (int k = -half; k <= half; ++k)
        taps[k + half] = static_cast<float>((k == 0 ? 1.0 : 0.0) - band[k + half] / gain);
    return taps;
}

const tables& demo_tables()
{
    static const tables t = [] {
        tables r;
        // Half a cycle on, the subcarrier is exactly the negative: opposite lines carry opposite dots.
        for (int n = 0; n < line_samples; ++n) {
            const double a = 2.0 * pi * n / phase_steps;
            r.sin_t[n] = static_cast<float>(std::sin(a));
            r.cos_t[n] = static_cast<float>(std::cos(a));
            r.sin_t[n + line_samples] = -r.sin_t[n];
            r.cos_t[n + line_samples] = -r.cos_t[n];
        }
        r.encode_lpf = hann_lowpass(encode_half);
        r.notch = subcarrier_notch(notch_half);
        r.demod_lpf = hann_lowpass(demod_half);
        return r;
    }();
    return t;
}

// ---- Test content ------------------------------------------------------------------------------------

struct text_item {
    const char* text;
    int x, y, scale;
    rgb colour;
};

// Whether the point (x, y) is inked by the text; glyphs advance by six cells.
bool text_covers(const text_item& t, int x, int y)
{
    const int cell = t.scale;
    if (x < t.x || y < t.y || y >= t.y + 7 * cell) return false;
    const int col = (x - t.x) / cell;
    const int index = col / 6;
    const int gx = col % 6;
    int len = 0;
    while (t.text[len] != '\0') ++len;
    if (index >= len || gx >= glyph_w) return false;
    return glyph_inks(t.text[index], gx, (y - t.y) / cell);
}

constexpr rgb grey(float v) { return {v, v, v}; }

constexpr int bars_end = 144;
constexpr int strip_end = demo_scene_top;
constexpr int scene_end = demo_scene_top + demo_scene_rows;
constexpr int steps_end = 440;
static_assert(scene_end == demo_clean_top, "the rows below the scene are the ones without chroma");

constexpr rgb bar_colours[7] = {
    {0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f}, {0.0f, 0.75f, 0.0f},
    {0.75f, 0.0f, 0.75f},  {0.75f, 0.0f, 0.0f},  {0.0f, 0.0f, 0.75f},
};
constexpr rgb strip_colours[7] = {
    {0.0f, 0.0f, 0.75f},  grey(0.0f), {0.75f, 0.0f, 0.75f},  grey(0.0f),
    {0.0f, 0.75f, 0.75f}, grey(0.0f), {0.75f, 0.75f, 0.75f},
};

// The panned scene lives in a world 1100 pixels wide that wraps around.
constexpr int world_w = 1100;
constexpr float pan_per_frame = 1.0f;

rgb scene_colour(float wx, int y)
{
    const float fy = static_cast<float>(y);
    // red disc
    if ((wx - 120.0f) * (wx - 120.0f) + (fy - 250.0f) * (fy - 250.0f) <= 50.0f * 50.0f) return {0.9f, 0.1f, 0.1f};
    // green rectangle
    if (wx >= 220.0f && wx < 330.0f && y >= 185 && y < 290) return {0.1f, 0.8f, 0.15f};
    // blue triangle: apex (450, 175), base y = 300 from 390 to 510
    if (y >= 175 && y < 300) {
        const float half = 60.0f * (fy - 175.0f) / 125.0f;
        if (wx >= 450.0f - half && wx < 450.0f + half) return {0.1f, 0.2f, 0.9f};
    }
    // yellow ellipse
    {
        const float dx = (wx - 620.0f) / 70.0f, dy = (fy - 250.0f) / 40.0f;
        if (dx * dx + dy * dy <= 1.0f) return {0.9f, 0.85f, 0.1f};
    }
    // magenta diamond
    if (std::fabs(wx - 800.0f) + std::fabs(fy - 240.0f) <= 55.0f) return {0.85f, 0.1f, 0.8f};
    // orange square
    if (wx >= 920.0f && wx < 1020.0f && y >= 200 && y < 300) return {0.95f, 0.5f, 0.05f};

    static const text_item scene_text[] = {
        {"QUILLFEN", 40, 322, 4, {0.95f, 0.9f, 0.1f}},
        {"DOT CRAWL", 300, 330, 3, {0.1f, 0.85f, 0.9f}},
        {"NTSC 720X480", 600, 330, 3, {0.9f, 0.2f, 0.7f}},
    };
    const int ix = static_cast<int>(std::floor(wx));
    for (const text_item& t : scene_text)
        if (text_covers(t, ix, y)) return t.colour;
    return grey(0.4f);
}

// The ball bounces across the screen at nine pixels a frame and drifts up and down.
struct ball {
    double cx, cy;
};

ball ball_at(double t)
{
    const double travel = std::fmod(t * 9.0, 1200.0);
    return {60.0 + (travel < 600.0 ? travel : 1200.0 - travel), 250.0 + 60.0 * std::sin(t * 0.2)};
}

bool ball_covers(const ball& b, int x, int y)
{
    const double dx = x - b.cx, dy = y - b.cy;
    return dx * dx + dy * dy <= static_cast<double>(demo_ball_radius) * demo_ball_radius;
}

// The motion of each kind, in pixels a frame (the ball's as a multiple of its own pace).
struct motion_speeds {
    double scene_pan;
    double bars_pan;
    double ball_pace;  // 0: no ball
    bool frozen;       // every field shows the picture at time 0
};

motion_speeds speeds_of(demo_motion m)
{
    switch (m) {
        case demo_motion::still: return {pan_per_frame, 0.0, 1.0, true};
        case demo_motion::pan: return {3.0, 3.0, 0.0, false};
        case demo_motion::fast: return {12.0, 0.0, 3.0, false};
        case demo_motion::mixed: break;
    }
    return {pan_per_frame, 0.0, 1.0, false};
}

void render_line(int f, int y, double field_time, const motion_speeds& m, rgb* out)
{
    const double t = m.frozen ? 0.0 : field_time;
    if (y < strip_end) {
        const rgb* colours = y < bars_end ? bar_colours : strip_colours;
        const int shift = static_cast<int>(std::fmod(t * m.bars_pan, static_cast<double>(clip_w)));
        for (int x = 0; x < clip_w; ++x) {
            const int at = (x + shift) % clip_w;
            int bar = 0;
            while (bar < 6 && (bar + 1) * clip_w / 7 <= at) ++bar;  // bar i starts at column i * clip_w / 7
            out[x] = colours[bar];
        }
        return;
    }
    if (y < scene_end) {
        const double pan = std::fmod(t * m.scene_pan, static_cast<double>(world_w));
        const ball b = ball_at(t * m.ball_pace);
        for (int x = 0; x < clip_w; ++x) {
            if (m.ball_pace != 0.0 && ball_covers(b, x, y)) {
                out[x] = {0.0f, 0.8f, 0.9f};
                continue;
            }
            float wx = static_cast<float>(std::fmod(x + pan, static_cast<double>(world_w)));
            out[x] = scene_colour(wx, y);
        }
        return;
    }
    if (y < steps_end) {
        for (int x = 0; x < clip_w; ++x) out[x] = grey(0.1f + 0.8f * static_cast<float>(x / 90) / 7.0f);
        return;
    }
    char counter[] = "FRAME 000";
    counter[6] = static_cast<char>('0' + f / 100 % 10);
    counter[7] = static_cast<char>('0' + f / 10 % 10);
    counter[8] = static_cast<char>('0' + f % 10);
    const text_item label = {counter, 40, 448, 3, grey(0.9f)};
    for (int x = 0; x < clip_w; ++x) out[x] = text_covers(label, x, y) ? label.colour : grey(0.2f);
}

// ---- Composite encode and decode --------------------------------------------------------------------

// dst[i] = sum of taps around src[i] for i in [from, to), taken tap by tap from the left. Eight
// outputs are made at a time so that the compiler keeps them in vector registers; the last block is
// moved back to end at `to`, which recomputes a few outputs with the same result. The caller keeps the
// taps inside src and the range at least eight long.
void fir(const float* src, const std::vector<float>& taps, float* dst, int from, int to)
{
    constexpr int block = 8;
    const int half = static_cast<int>(taps.size() / 2);
    for (int start = from; start < to; start += block) {
        const int i0 = std::min(start, to - block);
        float acc[block] = {};
        for (int k = -half; k <= half; ++k) {
            const float tap = taps[k + half];
            const float* s = src + i0 + k;
            for (int j = 0; j < block; ++j) acc[j] = acc[j] + tap * s[j];
        }
        for (int j = 0; j < block; ++j) dst[i0 + j] = acc[j];
    }
}

struct line_work {
    std::array<float, ext_w> y, u, v;     // baseband, active part padded by repetition
    std::array<float, ext_w> u_lp, v_lp;  // band-limited chroma
    std::array<float, ext_w> composite;
    std::array<float, ext_w> luma, luma_ref;
    std::array<float, ext_w> u_mix, v_mix;  // the separated chroma times the subcarrier
    std::array<float, ext_w> u_out, v_out;
    std::array<int, ext_w> phase;
};

// A value of the 8-bit scale as a sample of `bits`, rounded and clamped to lo .. hi (8-bit scale),
// stored at sample i of out (one byte, or two little-endian ones).
void put_sample(float v, float lo, float hi, int bits, uint8_t* out, size_t i)
{
    const float scale = static_cast<float>(1 << (bits - 8));
    const int s = static_cast<int>(std::clamp(std::floor(v * scale + 0.5f), lo * scale, hi * scale));
    if (bits == 8) {
        out[i] = static_cast<uint8_t>(s);
    } else {
        out[2 * i] = static_cast<uint8_t>(s & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
}

// Encodes one frame line as composite on the absolute line `abs_line` and decodes it again: the
// luma with dots into y_out, the luma without chroma into ref_out, the recovered U and V into
// u_out and v_out (at full resolution).
void encode_decode_line(const rgb* line, long long abs_line, line_work& w, int bits, uint8_t* y_out, uint8_t* ref_out,
                        float* u_out, float* v_out)
{
    const tables& t = demo_tables();
    for (int i = 0; i < ext_w; ++i) {
        const rgb& c = line[std::clamp(i - margin, 0, clip_w - 1)];
        float y, u, v;
        if (c.r == c.g && c.g == c.b) {
            y = c.r;  // neutral: no chroma at all, not a rounding residue
            u = 0.0f;
            v = 0.0f;
        } else {
            y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            u = 0.492f * (c.b - y);
            v = 0.877f * (c.r - y);
        }
        w.y[i] = y;
        w.u[i] = u;
        w.v[i] = v;
        const int sample = active_start + i - margin;  // from the line's sync, always positive
        w.phase[i] = static_cast<int>((line_samples * (abs_line & 1) + phase_per_sample * sample) % phase_steps);
    }
    int lo = encode_half, hi = ext_w - encode_half;
    fir(w.u.data(), t.encode_lpf, w.u_lp.data(), lo, hi);
    fir(w.v.data(), t.encode_lpf, w.v_lp.data(), lo, hi);
    for (int i = lo; i < hi; ++i) {
        const int p = w.phase[i];
        float s = w.y[i] + w.u_lp[i] * t.sin_t[p];
        s = s + w.v_lp[i] * t.cos_t[p];
        w.composite[i] = s;
    }

    lo += notch_half;
    hi -= notch_half;
    fir(w.composite.data(), t.notch, w.luma.data(), lo, hi);
    fir(w.y.data(), t.notch, w.luma_ref.data(), lo, hi);
    for (int i = lo; i < hi; ++i) {
        const float chroma = w.composite[i] - w.luma[i];
        const int p = w.phase[i];
        w.u_mix[i] = 2.0f * chroma * t.sin_t[p];
        w.v_mix[i] = 2.0f * chroma * t.cos_t[p];
    }

    lo += demod_half;
    hi -= demod_half;
    fir(w.u_mix.data(), t.demod_lpf, w.u_out.data(), lo, hi);
    fir(w.v_mix.data(), t.demod_lpf, w.v_out.data(), lo, hi);

    for (int x = 0; x < clip_w; ++x) {
        put_sample(16.0f + 219.0f * w.luma[x + margin], 16.0f, 235.0f, bits, y_out, static_cast<size_t>(x));
        put_sample(16.0f + 219.0f * w.luma_ref[x + margin], 16.0f, 235.0f, bits, ref_out, static_cast<size_t>(x));
        u_out[x] = w.u_out[x + margin];
        v_out[x] = w.v_out[x + margin];
    }
}

void make_frame(int f, demo_field_order order, int bits, const motion_speeds& m, line_work& w, std::vector<rgb>& line,
                std::vector<float>& u_full, std::vector<float>& v_full, std::vector<uint8_t>& frame,
                std::vector<uint8_t>& ref)
{
    const size_t bytes = bits > 8 ? 2 : 1;
    frame.assign((clip_w * clip_h + 2 * (clip_w / 2) * (clip_h / 2)) * bytes, 0);
    ref.assign(clip_w * clip_h * bytes, 0);
    for (int y = 0; y < clip_h; ++y) {
        // 0 for the field taken first; bottom first, the odd rows are.
        const int field = order == demo_field_order::top_first ? (y & 1) : 1 - (y & 1);
        const int k = y >> 1;
        const double t = f + 0.5 * field;
        const long long abs_line = static_cast<long long>(frame_lines) * f + second_field_start * field +
                                   first_active_line + k;
        render_line(f, y, t, m, line.data());
        encode_decode_line(line.data(), abs_line, w, bits, &frame[y * clip_w * bytes], &ref[y * clip_w * bytes],
                           &u_full[y * clip_w], &v_full[y * clip_w]);
    }
    // U and V back to Cb and Cr, each 2 x 2 block averaged.
    const float cb_scale = 224.0f / (0.492f * 1.772f);
    const float cr_scale = 224.0f / (0.877f * 1.402f);
    uint8_t* cb = &frame[clip_w * clip_h * bytes];
    uint8_t* cr = cb + (clip_w / 2) * (clip_h / 2) * bytes;
    for (int cy = 0; cy < clip_h / 2; ++cy)
        for (int cx = 0; cx < clip_w / 2; ++cx) {
            const int a = 2 * cy * clip_w + 2 * cx;
            const int b = a + clip_w;
            float u = u_full[a] + u_full[a + 1];
            u = u + u_full[b];
            u = u + u_full[b + 1];
            float v = v_full[a] + v_full[a + 1];
            v = v + v_full[b];
            v = v + v_full[b + 1];
            const size_t at = static_cast<size_t>(cy) * (clip_w / 2) + cx;
            put_sample(128.0f + cb_scale * 0.25f * u, 16.0f, 240.0f, bits, cb, at);
            put_sample(128.0f + cr_scale * 0.25f * v, 16.0f, 240.0f, bits, cr, at);
        }
}

}  // namespace

int demo_ball_x(int f) { return static_cast<int>(std::lround(ball_at(f).cx)); }

demo_clip make_demo_clip(int frames, demo_field_order order, int bits, demo_motion motion)
{
    const motion_speeds m = speeds_of(motion);
    demo_clip clip{clip_w, clip_h, std::max(frames, 0), {}, {}, std::clamp(bits, 8, 16)};
    clip.frames_420.resize(clip.frames);
    clip.reference_luma.resize(clip.frames);
    auto work = std::make_unique<line_work>();  // some 40 KB: kept off the stack
    std::vector<rgb> line(clip_w);
    std::vector<float> u_full(clip_w * clip_h), v_full(clip_w * clip_h);
    for (int f = 0; f < clip.frames; ++f)
        make_frame(f, order, clip.bits, m, *work, line, u_full, v_full, clip.frames_420[f], clip.reference_luma[f]);
    return clip;
}
