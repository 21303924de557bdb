# Clips for the plug-in's tests, made from the command's demo clip (720 x 480, 4:2:0, 8 bits, with
# simulated dot crawl): read through a small source of its own, cropped to a corner with dots, and
# converted to the layout and depth a test asks for. Deeper clips get low bits of their own from a
# second crop, so that every bit of a sample is exercised.
import ctypes

import vapoursynth as vs

core = vs.core


def y4m_clip(path):
    """The frames of an 8-bit 4:2:0 Y4M file as a clip."""
    with open(path, 'rb') as f:
        data = f.read()
    end = data.index(b'\n')
    tokens = data[:end].decode().split(' ')
    w = int(next(t for t in tokens if t.startswith('W'))[1:])
    h = int(next(t for t in tokens if t.startswith('H'))[1:])
    cw, ch = (w + 1) // 2, (h + 1) // 2
    size = w * h + 2 * cw * ch
    frames = []
    pos = end + 1
    while pos < len(data):
        pos = data.index(b'\n', pos) + 1
        frames.append(data[pos:pos + size])
        pos += size
    blank = core.std.BlankClip(width=w, height=h, format=vs.YUV420P8, length=len(frames))

    def fill(n, f):
        out = f.copy()
        raw = frames[n]
        offset = 0
        for p in range(3):
            pw, ph = (w, h) if p == 0 else (cw, ch)
            ptr = out.get_write_ptr(p).value
            stride = out.get_stride(p)
            for r in range(ph):
                ctypes.memmove(ptr + r * stride, raw[offset:offset + pw], pw)
                offset += pw
        return out

    return core.std.ModifyFrame(blank, blank, fill)


def test_clip(demo_path, fmt, w, h, frames):
    """frames frames of w x h in format fmt (a vs preset)."""
    demo = y4m_clip(demo_path)
    target = core.get_video_format(fmt)
    bits = target.bits_per_sample
    eight = core.query_video_format(target.color_family, vs.INTEGER, 8, target.subsampling_w, target.subsampling_h)

    def crop(left, top):
        c = core.std.CropAbs(demo, width=w + (w & 1), height=h + (h & 1), left=left, top=top)
        c = core.resize.Bicubic(c, format=eight.id) if eight.id != vs.YUV420P8 else c
        if w & 1 or h & 1:
            c = core.std.CropAbs(c, width=w, height=h, left=0, top=0)
        return c[:frames]

    high = crop(200, 120)
    if bits == 8:
        return high
    low = crop(330, 250)
    scale = 1 << (bits - 8)
    # Each sample: the 8-bit one scaled up, plus the other crop's sample scaled into the low bits.
    return core.std.Expr([high, low], f'x {scale} * y {scale} * 256 / +', format=target.id)
