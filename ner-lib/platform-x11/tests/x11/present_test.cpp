// Presents: what a window paints into its surface's buffer reaches the screen pixel for pixel
// (import -window), the same pixels as the headless backend's buffer, through shared memory and
// through XPutImage alike; only the damaged rectangles go; a resized window shows its new size.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

// Opaque colours that change along both axes and with the pass, premultiplied ARGB words.
uint32_t Pattern(int x, int y, int pass) {
    uint32_t r = static_cast<uint32_t>((x * 3 + pass * 40) & 0xFF);
    uint32_t g = static_cast<uint32_t>((y * 5) & 0xFF);
    uint32_t b = static_cast<uint32_t>(((x ^ y) + pass * 90) & 0xFF);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// A frameless window whose paint writes the pattern of the current pass into the part of its
// surface that it paints.
struct Painter {
    int pass = 0;
    int paints = 0;
    void Install() {
        Handlers()[WM_PAINT] = [this](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
            PAINTSTRUCT ps;
            BeginPaint(h, &ps);
            NerSurfacePixels px;
            if (s_surface != 0 && NerGuiGetSurfacePixels(s_surface, px)) {
                for (int y = std::max<int>(ps.rcPaint.top, 0);
                     y < std::min<int>(ps.rcPaint.bottom, px.height); ++y)
                    for (int x = std::max<int>(ps.rcPaint.left, 0);
                         x < std::min<int>(ps.rcPaint.right, px.width); ++x) {
                        uint32_t v = Pattern(x, y, pass);
                        std::memcpy(px.data + static_cast<size_t>(y) * px.stride + x * 4, &v, 4);
                    }
            }
            ++paints;
            EndPaint(h, &ps);
            r = 0;
            return true;
        };
    }
    static inline NerSurfaceId s_surface = 0;
};

// The RGB bytes of a buffer.
std::string Rgb(const NerSurfacePixels& px) {
    std::string out;
    out.reserve(static_cast<size_t>(px.width) * px.height * 3);
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
        }
    return out;
}

// The number of pixels that differ, and the first one.
std::string Difference(const std::string& a, const std::string& b, int width) {
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    size_t n = 0, first = std::string::npos;
    for (size_t i = 0; i < a.size(); i += 3)
        if (a.compare(i, 3, b, i, 3) != 0) {
            ++n;
            if (first == std::string::npos)
                first = i / 3;
        }
    if (n == 0)
        return "";
    auto rgb = [](const std::string& s, size_t at) {
        char t[16];
        std::snprintf(t, sizeof t, "%02x%02x%02x", static_cast<uint8_t>(s[at]),
                      static_cast<uint8_t>(s[at + 1]), static_cast<uint8_t>(s[at + 2]));
        return std::string(t);
    };
    return std::to_string(n) + " pixels differ, the first at " + std::to_string(first % width) + "," +
           std::to_string(first / width) + ": " + rgb(a, first * 3) + " and " + rgb(b, first * 3);
}

class X11Present : public X11Test {
protected:
    // Until the server has nothing more to tell (the map's exposes come when they come) and what
    // they asked is painted and presented.
    void Settle() {
        for (int round = 0; round < 100; ++round) {
            uint64_t presents = m_backend->GetPresentCount();
            m_backend->Sync();
            Pump();
            if (m_backend->GetPresentCount() == presents)
                return;
        }
        ADD_FAILURE() << "the window never stopped presenting";
    }

    // What import -window shows of the window, as RGB bytes (a PNG beside it for a person to see
    // when KR_TEST_SHOTS names a folder).
    std::string Screen(::Window w, const std::string& name) {
        m_backend->Sync();
        if (const char* dir = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(w) + " " + std::string(dir) + "/" + name + ".png");
        std::string path = "/tmp/kr-x11-present-" + std::to_string(getpid()) + ".rgb";
        CommandResult r = RunCommand("import -window " + Hex(w) + " -depth 8 rgb:" + path);
        EXPECT_EQ(0, r.status) << r.out;
        std::ifstream f(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    }

    // The painted window's pixels on the headless backend.
    std::string Headless(RECT r, int pass) {
        CNerHeadlessBackend headless;
        EXPECT_TRUE(NerGuiInitialize(&headless));
        RegisterClass(u"KrX11Headless");
        Painter painter;
        painter.pass = pass;
        painter.Install();
        HWND h = CreateWindowExW(0, u"KrX11Headless", u"", WS_POPUP, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        Painter::s_surface = headless.GetSurfaceIds().back();
        ShowWindow(h, SW_SHOW);
        Pump();
        NerSurfacePixels px;
        std::string out = NerGuiGetSurfacePixels(Painter::s_surface, px) ? Rgb(px) : std::string();
        DestroyWindow(h);
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Headless", nullptr);
        Handlers().clear();
        return out;
    }
};

TEST_F(X11Present, TheScreenShowsWhatTheHeadlessBufferHolds) {
    RECT place{100, 100, 420, 340};
    CloseLayer();
    std::string headless = Headless(place, 0);
    ASSERT_EQ(320u * 240u * 3u, headless.size());
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "XPutImage");
        OpenLayer(shm);
        EXPECT_EQ(shm, m_backend->UsesSharedMemory()) << "Xvfb offers MIT-SHM";
        Painter painter;
        painter.Install();
        HWND h = Make(WS_POPUP, place, u"");
        Painter::s_surface = SurfaceOf(h);
        ShowWindow(h, SW_SHOW);
        ::Window w = XOf(h);
        uint64_t presents = m_backend->GetPresentCount();
        ASSERT_TRUE(WaitFor([&]() { return Viewable(w) && m_backend->GetPresentCount() > presents; }));
        Settle();
        EXPECT_EQ("", Difference(headless, Screen(w, shm ? "present-shm" : "present-putimage"), 320));

        // Pixels written without damage stay off the screen; a damaged part goes.
        NerSurfacePixels px;
        ASSERT_TRUE(NerGuiGetSurfacePixels(Painter::s_surface, px));
        std::string before = Rgb(px);
        std::memset(px.data, 0x55, static_cast<size_t>(px.stride) * px.height);
        painter.pass = 1;
        RECT part{50, 60, 170, 100};
        presents = m_backend->GetPresentCount();
        InvalidateRect(h, &part, FALSE);
        ASSERT_TRUE(WaitFor([&]() { return m_backend->GetPresentCount() > presents; }));
        Settle();
        std::string expected = before;
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; ++x) {
                uint32_t v = Pattern(x, y, 1);
                size_t at = (static_cast<size_t>(y) * 320 + x) * 3;
                expected[at] = static_cast<char>(v >> 16);
                expected[at + 1] = static_cast<char>(v >> 8);
                expected[at + 2] = static_cast<char>(v);
            }
        EXPECT_EQ("", Difference(expected, Screen(w, shm ? "damage-shm" : "damage-putimage"), 320));

        // A bigger window: a fresh buffer of the new size, painted and shown.
        painter.pass = 2;
        presents = m_backend->GetPresentCount();
        SetWindowPos(h, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
        InvalidateRect(h, nullptr, FALSE);
        ASSERT_TRUE(WaitFor([&]() { return m_backend->GetPresentCount() > presents; }));
        Settle();
        ASSERT_TRUE(NerGuiGetSurfacePixels(Painter::s_surface, px));
        EXPECT_EQ(500, px.width);
        EXPECT_EQ("", Difference(Rgb(px), Screen(w, shm ? "resized-shm" : "resized-putimage"), 500));

        DestroyWindow(h);
        CloseLayer();
    }
}

} // namespace
} // namespace NER::gui::test
