// The animated image element on the virtual clock: the frame pace, the blend over the background,
// still pictures, files that cannot be shown, and attaching again.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "portable/formats/ner-png.h"
#include "portable/tests/support/png_test_util.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIVideo.h"

namespace NER::gui::test {
namespace {

using namespace kr_png_test;

const char kData[] = "ner-lib/windows-gui/tests/ui/data";

// The straight RGBA bytes of pixel (x, y) of frame k (from 0).
using PixelFn = std::function<Bytes(int x, int y, int k)>;

// An 8-bit RGBA picture of frames frames (1: a still PNG, more: an APNG playing forever, frame
// 0 being the default image), each shown delayMs.
Bytes Picture(int w, int h, int frames, int delayMs, const PixelFn& pixel) {
    Bytes file = kSig + Ihdr(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8, 6);
    if (frames > 1)
        file += Actl(static_cast<uint32_t>(frames), 0);
    uint32_t seq = 0;
    for (int k = 0; k < frames; ++k) {
        std::vector<Bytes> rows;
        for (int y = 0; y < h; ++y) {
            Bytes row;
            for (int x = 0; x < w; ++x)
                row += pixel(x, y, k);
            rows.push_back(row);
        }
        const Bytes data = Zlib(Unfiltered(rows));
        if (frames > 1)
            file += Fctl(seq++, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, 0,
                         static_cast<uint32_t>(delayMs), 1000, 0, 0);
        file += k == 0 ? Chunk("IDAT", data) : Fdat(seq++, data);
    }
    return file + kIend;
}

// Frame k in one colour whose red channel tells the frame (premultiplying keeps it near).
Bytes FrameColour(int, int, int k) {
    return Rgba(40 * (k + 1), 0x80, 255 - 40 * (k + 1), 255);
}

int FrameOfRed(int red) {
    return (red + 20) / 40 - 1;
}

// Counts the opaque paints and when they came on the layer's clock.
class CTracedVideo : public CNerUIVideo {
public:
    bool DrawContent(CNerUIPaintContext& ctx) override {
        if (ctx.pass == CNerUIPaintContext::PassOpaque)
            m_draws.push_back(::GetTickCount());
        return CNerUIVideo::DrawContent(ctx);
    }
    std::vector<DWORD> m_draws;
};

uint32_t g_oracleNow = 0;
uint32_t OracleClock() {
    return g_oracleNow;
}

class UIVideo : public PaintTest {
protected:
    CStringW Write(const std::string& name, const Bytes& bytes) {
        testutil::WriteAll(m_tmp.Path(name), bytes);
        return m_tmp.W(name);
    }

    // A pane in the colour given holding the element at the rectangle, in a host of the size.
    CFixedPane* Scene(CNerUIVideo* video, CNerUIRect at, int cx, int cy, COLORREF back) {
        auto* pane = new CFixedPane;
        pane->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(back));
        pane->Put(video, at);
        Host(pane, cx, cy);
        return pane;
    }

    // The file read by a decoder of the test's own, to say what the element should show.
    static bool Decode(const CStringW& path, CNerPngDecoder& decoder) {
        CNerBufferedFile f(4096);
        DWORD eErr = 0;
        CStringW sErr;
        return f.OpenRead(path, eErr, sErr) && decoder.ReadHeader(f, eErr, sErr) &&
               decoder.ReadChunks(f, eErr, sErr);
    }

    COLORREF WindowPixel(int x, int y) {
        HDC dc = GetDC(m_window->m_hWnd);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(m_window->m_hWnd, dc);
        return c;
    }

    void Repaint() {
        InvalidateRect(m_window->m_hWnd, nullptr, TRUE);
        Pump();
    }

    testutil::TempFolder m_tmp{"kr-video"};
};

TEST_F(UIVideo, FramesComeAtTheirDelayButNeverSoonerThanThirtyMilliseconds) {
    struct Case {
        int delay;
        DWORD interval;
    };
    const Case cases[] = {{10, 30}, {40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("frames of " + std::to_string(c.delay) + " ms");
        const Bytes file = Picture(8, 8, 5, c.delay, &FrameColour);
        auto* video = new CTracedVideo;
        ASSERT_NE(nullptr, video->SetFile(Write("pace.png", file)));
        const DWORD start = GetTickCount();
        Scene(video, CNerUIRect(4, 4, 12, 12), 40, 20, 0xFFFFFF);
        ASSERT_EQ(1u, video->m_draws.size());
        ASSERT_FALSE(video->HasError()) << NerWideToUtf8(video->GetErrorText()).GetString();

        // The frame each paint should show: what a decoder of the same file gives at that moment.
        CNerPngDecoder oracle;
        ASSERT_TRUE(Decode(m_tmp.W("pace.png"), oracle));
        oracle.SetClock(&OracleClock);
        g_oracleNow = 0;
        oracle.StartAnimation();
        auto expectedFrame = [&](DWORD elapsed) {
            g_oracleNow = elapsed;
            std::vector<BYTE> px(8 * 8 * 4);
            int32_t delay = 0;
            CStringW sErr;
            EXPECT_TRUE(oracle.GetFrame(px.data(), px.size(), delay, sErr));
            return FrameOfRed(px[2]);
        };

        std::vector<DWORD> times{0};
        std::vector<int> shown{FrameOfRed(GetRValue(WindowPixel(6, 6)))};
        std::vector<int> expected{expectedFrame(0)};
        for (int ms = 1; ms <= 200; ++ms) {
            m_backend.AdvanceClock(1);
            Pump();
            if (video->m_draws.size() > times.size()) {
                const DWORD at = video->m_draws.back() - start;
                times.push_back(at);
                shown.push_back(FrameOfRed(GetRValue(WindowPixel(6, 6))));
                expected.push_back(expectedFrame(at));
            }
        }
        std::vector<DWORD> wanted;
        for (DWORD t = 0; t <= 200; t += c.interval)
            wanted.push_back(t);
        EXPECT_EQ(wanted, times);
        EXPECT_EQ(expected, shown);
        // The frames move on: a fast animation skips frames rather than slowing down.
        EXPECT_GE(std::set<int>(shown.begin(), shown.end()).size(), 3u);
        if (c.delay < 30)
            EXPECT_NE(shown[1], (shown[0] + 1) % 5) << "the second paint is three frames on";

        // The window gone, no tick reaches the element it took with it.
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        m_backend.AdvanceClock(100);
        Pump();
    }
}

TEST_F(UIVideo, StopHoldsTheAnimationAndStartPlaysItFromItsFirstFrame) {
    auto* video = new CTracedVideo;
    ASSERT_NE(nullptr, video->SetFile(Write("stop.png", Picture(8, 8, 5, 100, &FrameColour))));
    Scene(video, CNerUIRect(4, 4, 12, 12), 40, 20, 0xFFFFFF);
    m_backend.AdvanceClock(250);
    Pump();
    ASSERT_EQ(2u, video->m_draws.size()) << "a late tick comes once";
    EXPECT_EQ(2, FrameOfRed(GetRValue(WindowPixel(6, 6))));

    video->Stop();
    for (int i = 0; i < 5; ++i) {
        m_backend.AdvanceClock(100);
        Pump();
    }
    EXPECT_EQ(2u, video->m_draws.size()) << "no tick while stopped";

    video->Start();
    Pump();
    ASSERT_EQ(3u, video->m_draws.size()) << "Start repaints at once";
    EXPECT_EQ(0, FrameOfRed(GetRValue(WindowPixel(6, 6))));
    m_backend.AdvanceClock(150);
    Pump();
    EXPECT_EQ(4u, video->m_draws.size());
    EXPECT_EQ(1, FrameOfRed(GetRValue(WindowPixel(6, 6))));
}

TEST_F(UIVideo, AClearPixelShowsTheBackgroundExactlyAndAnOpaqueOneTheFrame) {
    // A clear, an opaque and a half-covered pixel of one colour.
    const Bytes file = Picture(3, 1, 1, 0, [](int x, int, int) {
        return Rgba(200, 100, 50, x == 0 ? 0 : x == 1 ? 255 : 128);
    });
    const CStringW path = Write("blend.png", file);
    CNerPngDecoder decoded;
    ASSERT_TRUE(Decode(path, decoded));
    std::vector<BYTE> px(3 * 4);
    int32_t delay = 0;
    CStringW sErr;
    ASSERT_TRUE(decoded.GetFrame(px.data(), px.size(), delay, sErr));
    const COLORREF opaque = RGB(px[6], px[5], px[4]);

    auto* video = new CNerUIVideo;
    ASSERT_NE(nullptr, video->SetFile(path));
    CFixedPane* pane = Scene(video, CNerUIRect(2, 2, 5, 3), 10, 6, 0xFFFFFF);
    // One element over changing backgrounds: the tables follow each change.
    for (COLORREF back : {RGB(255, 255, 255), RGB(0x99, 0x66, 0x33), RGB(0, 0, 0), RGB(255, 255, 255)}) {
        SCOPED_TRACE(back);
        pane->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(back));
        CanvasDc canvas(10, 6, 0x00FF00);
        PaintInto(canvas);
        EXPECT_EQ(back, canvas.Color(2, 2));
        EXPECT_EQ(opaque, canvas.Color(3, 2));
        // The half-covered pixel is the plain mix of the two.
        const COLORREF half = canvas.Color(4, 2);
        const int want[3] = {(200 * 128 + GetRValue(back) * 127) / 255,
                             (100 * 128 + GetGValue(back) * 127) / 255,
                             (50 * 128 + GetBValue(back) * 127) / 255};
        EXPECT_NEAR(want[0], GetRValue(half), 2);
        EXPECT_NEAR(want[1], GetGValue(half), 2);
        EXPECT_NEAR(want[2], GetBValue(half), 2);
        EXPECT_EQ(back, canvas.Color(9, 5)) << "the pane around it";
    }
}

TEST_F(UIVideo, AnAlphaRampOverTheBackgroundMatchesItsSnapshot) {
    // Colour down the rows, alpha across the columns: clear at the left, opaque at the right.
    const Bytes file =
        Picture(24, 12, 1, 0, [](int x, int y, int) { return Rgba(255 - 20 * y, 40, 20 * y, x * 255 / 23); });
    auto* video = new CNerUIVideo;
    ASSERT_NE(nullptr, video->SetFile(Write("ramp.png", file)));
    Scene(video, CNerUIRect(8, 4, 32, 16), 40, 20, RGB(0x30, 0x90, 0xE0));
    CanvasDc canvas(40, 20, 0x000000);
    const std::string list = PaintInto(canvas);
    EXPECT_EQ(RGB(0x30, 0x90, 0xE0), canvas.Color(8, 4)) << "the clear column is the background";
    EXPECT_EQ(0xFF000000u, canvas.At(8, 4) & 0xFF000000u) << "blended pixels are opaque";
    EXPECT_EQ(0xFF000000u, canvas.At(31, 15) & 0xFF000000u);
    ExpectGoldenText(kData, "video-blend.txt", list);
    ExpectGoldenPng(kData, "video-blend.png", canvas.Image());
}

TEST_F(UIVideo, AStillPictureIsDrawnOnceAndSetsNoTimer) {
    const Bytes file = Picture(6, 4, 1, 0, [](int, int, int) { return Rgba(0, 0, 255, 255); });
    auto* video = new CTracedVideo;
    ASSERT_NE(nullptr, video->SetFile(Write("still.png", file)));
    Scene(video, CNerUIRect(2, 2, 8, 6), 20, 10, 0xFFFFFF);
    ASSERT_EQ(1u, video->m_draws.size());
    EXPECT_EQ(RGB(0, 0, 254), WindowPixel(4, 4));
    ASSERT_TRUE(IsWindow(video->GetTimerWindow()));
    EXPECT_FALSE(KillTimer(video->GetTimerWindow(), reinterpret_cast<UINT_PTR>(video))) << "no timer to kill";
    for (int i = 0; i < 10; ++i) {
        m_backend.AdvanceClock(100);
        Pump();
    }
    EXPECT_EQ(1u, video->m_draws.size()) << "nothing asks for another paint";
}

TEST_F(UIVideo, WhatCannotBeShownSetsTheErrorAndDrawsNothing) {
    struct Case {
        const char* name;
        bool write;
        Bytes bytes;
        std::string error; // empty: the open's own text
    };
    const Case cases[] = {
        {"missing file", false, "", ""},
        {"not a PNG", true, "GIF89a and more", "not a PNG"},
        {"cut short", true, kSig + Ihdr(4, 4, 8, 6).substr(0, 10),
         "in header data: unexpected eof in chunk data"},
        // Wider than any bitmap the layer makes: decoded, but there is nowhere to draw it.
        {"frame bitmap refused", true,
         kSig + Ihdr(16385, 1, 8, 0) + Chunk("IDAT", Zlib(Unfiltered({Bytes(16385, '\x40')}))) + kIend,
         "cannot make the frame bitmap of 16385 x 1 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".png";
        const CStringW path = c.write ? Write(name, c.bytes) : m_tmp.W(name);
        auto* video = new CTracedVideo;
        ASSERT_NE(nullptr, video->SetFile(path));
        Scene(video, CNerUIRect(2, 2, 10, 8), 20, 10, 0xFFFFFF);
        ASSERT_TRUE(video->HasError());
        const std::string text = NerWideToUtf8(video->GetErrorText()).GetString();
        if (c.error.empty())
            EXPECT_EQ(0u, text.find("cannot open file '" + m_tmp.Path(name) + "' for read: ")) << text;
        else
            EXPECT_EQ(c.error, text);
        EXPECT_EQ(0, video->GetFrameSize().cx);

        CanvasDc canvas(20, 10, 0x00FF00);
        const std::string list = PaintInto(canvas);
        EXPECT_EQ(std::string::npos, list.find("BitBlt")) << list;
        // Its place is kept out of the pane's fill and left as it was.
        EXPECT_EQ(0, canvas.CountNot(0x00FF00, 2, 2, 10, 8));
        EXPECT_EQ(0xFFFFFFu, canvas.Color(15, 5));
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

TEST_F(UIVideo, AttachedAgainWithoutItsFileItShowsNothingAndWithItTheBackgroundAgain) {
    // A clear pixel beside an opaque one.
    const Bytes file =
        Picture(2, 1, 2, 100, [](int x, int, int) { return Rgba(255, 0, 0, x == 0 ? 0 : 255); });
    const CStringW path = Write("again.png", file);
    auto* video = new CNerUIVideo;
    ASSERT_NE(nullptr, video->SetFile(path));
    Scene(video, CNerUIRect(2, 2, 4, 3), 8, 5, 0xFFFFFF);
    HWND host = m_window->m_hWnd;
    HWND timer = video->GetTimerWindow();
    ASSERT_TRUE(IsWindow(timer));
    EXPECT_EQ(RGB(255, 255, 255), WindowPixel(2, 2));
    EXPECT_EQ(RGB(254, 0, 0), WindowPixel(3, 2));

    video->Detach();
    EXPECT_FALSE(IsWindow(timer)) << "the timer window goes with the attachment";
    EXPECT_TRUE(video->GetFilePath().IsEmpty());
    ASSERT_TRUE(video->Attach(host, nullptr, nullptr, 0));
    EXPECT_EQ(0, video->GetFrameSize().cx);
    CanvasDc canvas(8, 5, 0x00FF00);
    std::string list = PaintInto(canvas);
    EXPECT_EQ(std::string::npos, list.find("BitBlt")) << list;
    EXPECT_EQ(0, canvas.CountNot(0x00FF00, 2, 2, 4, 3)) << "nothing drawn";
    EXPECT_TRUE(video->HasError());
    EXPECT_EQ("have nothing to display", std::string(NerWideToUtf8(video->GetErrorText()).GetString()));

    // With its file set again it plays, and its clear pixel shows the white behind it as
    // before, though the tables were emptied in between.
    video->Detach();
    ASSERT_NE(nullptr, video->SetFile(path));
    ASSERT_TRUE(video->Attach(host, nullptr, nullptr, 0));
    EXPECT_FALSE(video->HasError());
    Repaint();
    EXPECT_EQ(RGB(255, 255, 255), WindowPixel(2, 2));
    EXPECT_EQ(RGB(254, 0, 0), WindowPixel(3, 2));
}

TEST_F(UIVideo, TheElementMeasuresItsFrameWhateverItIsOffered) {
    const Bytes file = Picture(7, 5, 1, 0, [](int, int, int) { return Rgba(0, 0, 0, 255); });
    auto* video = new CNerUIVideo;
    ASSERT_NE(nullptr, video->SetFile(Write("size.png", file)));
    EXPECT_EQ(CNerUISize(0, 0), video->CalcMinSize()) << "nothing is known before the file is loaded";
    Scene(video, CNerUIRect(0, 0, 7, 5), 20, 10, 0xFFFFFF);
    EXPECT_EQ(CNerUISize(7, 5), video->CalcMinSize());
    CNerUISize pref;
    ASSERT_TRUE(video->CalcPreferredSize(pref));
    EXPECT_EQ(CNerUISize(7, 5), pref);
    for (CNerUISize offer : {CNerUISize(3, 2), CNerUISize(100, 100)}) {
        CNerUISize size = offer;
        ASSERT_TRUE(video->GetCachedSize(size));
        EXPECT_EQ(CNerUISize(7, 5), size) << offer.cx << " x " << offer.cy;
    }
}

TEST_F(UIVideo, ARelativeNameFoundNowhereIsRefused) {
    static int reports;
    reports = 0;
    NerSetAssertHook([](const char*, int, int, const char16_t* expr, int) {
        if (std::u16string(expr) == u"FALSE")
            ++reports;
        return 1;
    });
    CNerUIVideo video;
    ASSERT_NE(nullptr, video.SetFile(m_tmp.W("absolute-but-missing.png"))) << "an absolute path stands";
    EXPECT_EQ(nullptr, video.SetFile(u"no-such-folder/no-such-animation.png"));
    NerSetAssertHook(nullptr);
    EXPECT_EQ(1, reports);
    EXPECT_TRUE(video.GetFilePath().IsEmpty());
}

} // namespace
} // namespace NER::gui::test
