// runpad's own window over Japanese names: started on a command that lists a folder of a Japanese
// name holding files of Japanese names, it keeps each name as the file system holds it in the
// command line and in the output; every letter of each name has a glyph in the face the window
// draws it with (Pango draws the box of a missing letter otherwise); and the window's picture
// shows each name laid out on a line of its own, inked over the place and width its face gives
// it, not cut off.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/fonts/text-state.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/test_util.h"
#include "runpad/main-frame.h"
#include "runpad/tests/support.h"

namespace KrRunpad {
namespace {

// A top window's pixels, ARGB row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The first surface made since "before" that has the window's size.
Picture PictureOf(const NER::gui::CNerHeadlessBackend& backend,
                  const std::vector<NER::gui::NerSurfaceId>& before, HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    Picture shot;
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px) || px.width != r.right - r.left ||
            px.height != r.bottom - r.top)
            continue;
        NER::gui::NerSurfacePixelsLock hold;
        shot.width = px.width;
        shot.height = px.height;
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            shot.argb.insert(shot.argb.end(), row, row + px.width);
        }
        break;
    }
    return shot;
}

const std::u16string kFolder = u"\u66f8\u985e"; // "documents"
const std::u16string kNames[] = {
    u"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt",       // "Japanese file"
    u"\u5199\u771f\u30d5\u30a9\u30eb\u30c0\u306e\u4e00\u89a7.csv", // "list of the photo folder"
};

std::string Utf8(const std::u16string& text) {
    std::string out;
    std::vector<int> byteOf;
    NER::gui::Utf8Of(text.data(), static_cast<int>(text.size()), out, byteOf);
    return out;
}

// The letters of the text the face's layout has no glyph for.
int MissingLetters(HFONT font, const std::u16string& text) {
    LOGFONTW lf{};
    EXPECT_NE(0, GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf));
    std::shared_ptr<const NER::gui::FontFace> face = NER::gui::FaceFor(lf);
    std::lock_guard<std::mutex> guard(NER::gui::TextLock());
    PangoLayout* layout = NER::gui::MakeLayout(NER::gui::StateLocked(), *face, Utf8(text));
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int missing = 0;
    do {
        if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it))
            for (int i = 0; i < run->glyphs->num_glyphs; ++i)
                if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                    ++missing;
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
    return missing;
}

// The font an edit draws with: its own, else the system font, as an edit without one does.
HFONT FontOf(HWND edit) {
    auto* font = reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0));
    return font != nullptr ? font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

POINT PosOfChar(HWND edit, size_t index) {
    const LRESULT at = SendMessageW(edit, EM_POSFROMCHAR, index, 0);
    return POINT{static_cast<SHORT>(LOWORD(at)), static_cast<SHORT>(HIWORD(at))};
}

class RunpadNames : public NER::gui::test::GuiTest {
protected:
    // The edit's text at [start, start + length): its glyphs all there, laid out on one line at
    // the width its face measures, and drawn there in the frame's picture from its start to its
    // end, with nothing drawn past it on that line.
    void ExpectDrawn(HWND edit, const Picture& shot, const std::u16string& text, size_t start,
                     size_t length) {
        const std::u16string name = text.substr(start, length);
        SCOPED_TRACE(Utf8(name));
        HFONT font = FontOf(edit);
        EXPECT_EQ(0, MissingLetters(font, name)) << "letters drawn as boxes";

        HDC dc = GetDC(edit);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
        SIZE extent{}, lastExtent{};
        ASSERT_TRUE(GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &extent));
        ASSERT_TRUE(GetTextExtentPoint32W(dc, name.c_str() + name.size() - 1, 1, &lastExtent));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(edit, dc);
        const POINT first = PosOfChar(edit, start);
        const POINT last = PosOfChar(edit, start + length - 1);
        ASSERT_EQ(first.y, last.y) << "the name is broken over lines";
        // Where the edit ends the name: its last letter's place and width.
        const int end = static_cast<int>(last.x + lastExtent.cx);
        EXPECT_NEAR(end - first.x, extent.cx, 1) << "laid out at another width than its face gives it";

        // The client area's place in the frame's picture, and its background where no text is.
        RECT frame{}, client{};
        GetWindowRect(GetAncestor(edit, GA_ROOT), &frame);
        GetClientRect(edit, &client);
        POINT origin{0, 0};
        ClientToScreen(edit, &origin);
        const int ox = origin.x - frame.left, oy = origin.y - frame.top;
        ASSERT_LT(oy + client.bottom, shot.height);
        const auto pixel = [&](int x, int y) {
            return shot.argb[static_cast<size_t>(oy + y) * static_cast<size_t>(shot.width) +
                             static_cast<size_t>(ox + x)];
        };
        const uint32_t background = pixel(client.right - 2, client.bottom - 2);
        // From the name's start: what stands before it on its line is another text's.
        int left = client.right, right = -1;
        for (int y = first.y; y < first.y + tm.tmHeight && y < client.bottom; ++y)
            for (int x = static_cast<int>(first.x); x < client.right; ++x)
                if (pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "nothing drawn on the name's line";
        // A glyph's ink lies within its advance, a pixel or two in from either side.
        EXPECT_LE(left, first.x + 3) << "the name's start is not drawn";
        EXPECT_GE(right, end - 4) << "the name is cut off";
        EXPECT_LE(right, end + 1) << "something is drawn past the name";
    }

    testutil::TempFolder m_root{"kr-runpad-names"};
};

TEST_F(RunpadNames, JapaneseNamesOfACommandAndItsOutputAreDrawnWholeEachOnItsLine) {
    const std::filesystem::path folder = std::filesystem::u8path(m_root.Path() + "/" + Utf8(kFolder));
    std::filesystem::create_directories(folder);
    for (const std::u16string& name : kNames)
        std::ofstream(folder / std::filesystem::u8path(Utf8(name))) << "x";
    std::u16string root;
    for (const char c : m_root.Path())
        root += static_cast<char16_t>(static_cast<unsigned char>(c));
    // The folder's name ends the command line, so that nothing else is drawn after it there.
    const std::u16string command = u"ls -1 " + root + u"/" + kFolder;

    const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
    CMainFrame frame;
    ASSERT_TRUE(RunpadStart(frame, command, SW_SHOW));
    HWND output = frame.m_view.OutputEdit();
    ASSERT_TRUE(test::PumpUntil([&] {
        return test::Text(output).find(u"--- End of Log ---") != std::u16string::npos;
    })) << test::Narrow(test::Text(output));
    RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();

    const std::u16string line = test::Text(frame.m_view.CommandEdit());
    EXPECT_EQ(line, command);
    const std::u16string text = test::Text(output);
    EXPECT_EQ(text.rfind(u"--- " + command + u" ---\r\n", 0), 0u) << test::Narrow(text);
    const Picture shot = PictureOf(m_backend, before, frame.m_hWnd);
    ASSERT_FALSE(shot.argb.empty()) << "no picture of the frame";

    ExpectDrawn(frame.m_view.CommandEdit(), shot, line, line.find(kFolder), kFolder.size());
    for (const std::u16string& name : kNames) {
        const size_t at = text.find(u"\r\n" + name + u"\r\n");
        ASSERT_NE(at, std::u16string::npos) << "the name is not a line of the output: " << Utf8(name);
        ExpectDrawn(output, shot, text, at + 2, name.size());
    }
    const POINT one = PosOfChar(output, text.find(kNames[0]));
    const POINT two = PosOfChar(output, text.find(kNames[1]));
    EXPECT_NE(one.y, two.y) << "two names on one line";
    frame.DestroyWindow();
    Pump();
}

} // namespace
} // namespace KrRunpad
