# Clips for the plug-in's tests, made from the command's demo clip (720 x 480, 4:2:0, 8 bits, with
# simulated dot crawl): read through the tests' own source (QuillfenTestY4M), cropped to a corner
# with dots, and converted to the layout and depth a test asks for. Deeper clips get low bits of
# their own from a second crop, so that every bit of a sample is exercised.

function TestLayout(clip c, string layout)
{
    return layout == "YV12" ? c : layout == "YV16" ? c.ConvertToYV16() : layout == "YV24" ? c.ConvertToYV24() \
         : layout == "Y8" ? c.ConvertToY8() : layout == "YV411" ? c.ConvertToYV411() \
         : layout == "YUY2" ? c.ConvertToYUY2() : Assert(false, "TestLayout: no layout " + layout)
}

function TestCrop(clip demo, string layout, int w, int h, int frames, int left, int top)
{
    c = TestLayout(demo.Crop(left, top, w + w % 2, h + h % 2), layout)
    c = (w % 2 == 1 || h % 2 == 1) ? c.Crop(0, 0, w, h) : c
    return c.Trim(0, -frames)
}

# frames frames of w x h in layout (YV12, YV16, YV24, Y8, YV411, YUY2) at bits (8 to 16; the
# planar layouts other than YV411 only above 8).
function TestClip(string demo_path, string layout, int bits, int w, int h, int frames)
{
    demo = QuillfenTestY4M(demo_path)
    high = TestCrop(demo, layout, w, h, frames, 200, 120)
    deep = layout == "YV12" ? "YUV420P" : layout == "YV16" ? "YUV422P" : layout == "YV24" ? "YUV444P" : "Y"
    scale = String(Int(Pow(2, bits - 8)))
    # Each sample: the 8-bit one scaled up, plus the other crop's sample scaled into the low bits.
    return bits == 8 ? high : Expr(high, TestCrop(demo, layout, w, h, frames, 330, 250), \
                                   "x " + scale + " * y " + scale + " * 256 / +", format=deep + String(bits))
}
