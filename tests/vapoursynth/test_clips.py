# Clips for the plug-in's tests, made from the command's demo clip (720 x 480, 4:2:0, 8 bits, with
# simulated dot crawl): read through the tests' own source (core.quillfen_test.Y4M, which the
# script loads), cropped to a corner with dots, and converted to the layout and depth a test asks
# for. Deeper clips get low bits of their own from a second crop, so that every bit of a sample is
# exercised.
import vapoursynth as vs

core = vs.core


def test_clip(demo_path, fmt, w, h, frames):
    """frames frames of w x h in format fmt (a format id)."""
    demo = core.quillfen_test.Y4M(demo_path)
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
