// The "Static" message table: clicks, double clicks and enabling with and without SS_NOTIFY;
// icons from a template title and STM_ messages; the text formats of the styles; the parent's
// WM_CTLCOLORSTATIC brush.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/controls/controls_test_util.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

const std::vector<const char*> kStaticCodes = {"STN_CLICKED", "STN_DBLCLK", "STN_ENABLE", "STN_DISABLE"};

class StaticTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        MakeParent(kStaticCodes);
    }
};

enum class Act { Click, DoubleClick, Disable, Enable };

TEST_F(StaticTest, EachActionGivesItsNotificationsWithNotifyOnly) {
    struct Row {
        const char* name;
        DWORD style;
        Act act;
        std::vector<std::string> notes;
        size_t parentClicks;
    };
    const Row rows[] = {
        {"notify click", SS_NOTIFY, Act::Click, {"1 STN_CLICKED"}, 0},
        {"notify double click", SS_NOTIFY, Act::DoubleClick, {"1 STN_CLICKED", "1 STN_DBLCLK"}, 0},
        {"notify disable", SS_NOTIFY, Act::Disable, {"1 STN_DISABLE"}, 0},
        {"notify enable", SS_NOTIFY | WS_DISABLED, Act::Enable, {"1 STN_ENABLE"}, 0},
        {"plain click", SS_LEFT, Act::Click, {}, 1},
        {"plain double click", SS_CENTER, Act::DoubleClick, {}, 2},
        {"plain disable", SS_LEFT, Act::Disable, {}, 0},
        {"icon click", SS_ICON | SS_NOTIFY, Act::Click, {"1 STN_CLICKED"}, 0},
    };
    m_log.Start();
    for (const Row& row : rows) {
        HWND s = Make(u"Static", row.style);
        ASSERT_NE(nullptr, s) << row.name;
        TakeNotes();
        m_log.Clear();
        switch (row.act) {
        case Act::Click:
            Click(s);
            break;
        case Act::DoubleClick:
            DoubleClick(s);
            break;
        case Act::Disable:
            EnableWindow(s, FALSE);
            break;
        case Act::Enable:
            EnableWindow(s, TRUE);
            break;
        }
        EXPECT_EQ(row.notes, TakeNotes()) << row.name;
        // Without SS_NOTIFY the mouse goes through to the parent.
        EXPECT_EQ(row.parentClicks,
                  m_log.Count(m_parent, WM_LBUTTONDOWN) + m_log.Count(m_parent, WM_LBUTTONDBLCLK))
            << row.name;
        DestroyWindow(s);
    }
}

TEST_F(StaticTest, AnIconComesFromTheTitleAndSizesTheControl) {
    NerDialogTemplateInfo info;
    info.style = WS_POPUP | WS_VISIBLE;
    info.cx = 100;
    info.cy = 60;
    CNerDialogTemplate t(info);
    t.Add(WS_VISIBLE | SS_ICON, 2, 2, 5, 5, 10, u"Static").titleOrdinal = 32512;
    t.Add(WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 20, 2, 60, 40, 11, u"Static").titleOrdinal = 32512;
    HWND d = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, d);
    HWND fitted = GetDlgItem(d, 10), centred = GetDlgItem(d, 11);
    HICON app = LoadIconW(nullptr, IDI_APPLICATION);
    EXPECT_EQ(reinterpret_cast<LRESULT>(app), SendMessageW(fitted, STM_GETICON, 0, 0));
    RECT r;
    GetClientRect(fitted, &r);
    EXPECT_EQ(32, r.right);
    EXPECT_EQ(32, r.bottom);
    // The title was the icon's name, not text.
    EXPECT_EQ(0, GetWindowTextLengthW(fitted));
    RECT keep, units{20, 2, 80, 42};
    GetWindowRect(centred, &keep);
    MapDialogRect(d, &units);
    EXPECT_EQ(units.right - units.left, keep.right - keep.left);
    HICON warning = LoadIconW(nullptr, IDI_EXCLAMATION);
    EXPECT_EQ(reinterpret_cast<LRESULT>(app),
              SendMessageW(fitted, STM_SETICON, reinterpret_cast<WPARAM>(warning), 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(warning), SendMessageW(fitted, STM_GETIMAGE, IMAGE_ICON, 0));
    EXPECT_EQ(0, SendMessageW(fitted, STM_GETIMAGE, IMAGE_BITMAP, 0));
    EXPECT_EQ(DLGC_STATIC, SendMessageW(fitted, WM_GETDLGCODE, 0, 0));
    DestroyWindow(d);
}

// The format of the last DrawTextW that drew (not measured) in the lines.
UINT LastDrawFormat(const std::vector<std::string>& lines) {
    UINT format = 0xFFFFFFFFu;
    for (const std::string& l : lines) {
        size_t at = l.find("DrawTextW(");
        if (at == std::string::npos)
            continue;
        size_t end = l.rfind(')');
        size_t comma = l.rfind(", ", end);
        UINT f = static_cast<UINT>(std::stoul(l.substr(comma + 2, end - comma - 2), nullptr, 16));
        if (!(f & DT_CALCRECT))
            format = f;
    }
    return format;
}

TEST_F(StaticTest, TheStylesChooseTheTextFormat) {
    struct Row {
        DWORD style;
        UINT format;
    };
    const Row rows[] = {
        {SS_LEFT, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS},
        {SS_CENTER, DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS},
        {SS_RIGHT, DT_RIGHT | DT_WORDBREAK | DT_EXPANDTABS},
        {SS_SIMPLE, DT_LEFT | DT_SINGLELINE},
        {SS_LEFTNOWORDWRAP, DT_LEFT | DT_EXPANDTABS},
        {SS_LEFT | SS_NOPREFIX, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX},
        {SS_CENTER | SS_CENTERIMAGE, DT_CENTER | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER},
        {SS_LEFT | SS_ENDELLIPSIS, DT_LEFT | DT_EXPANDTABS | DT_SINGLELINE | DT_END_ELLIPSIS},
        {SS_LEFT | SS_PATHELLIPSIS, DT_LEFT | DT_EXPANDTABS | DT_SINGLELINE | DT_PATH_ELLIPSIS},
        {SS_RIGHT | SS_WORDELLIPSIS, DT_RIGHT | DT_EXPANDTABS | DT_SINGLELINE | DT_WORD_ELLIPSIS},
    };
    // The keyboard was used: the cues show.
    SendMessageW(m_parent, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
    for (const Row& row : rows) {
        HWND s = Make(u"Static", row.style, u"C:\\some\\long\\path\\to a file.txt");
        CanvasDc canvas(120, 24);
        CNerPaintRecorder rec;
        rec.Start();
        SendMessageW(s, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
        rec.Stop();
        EXPECT_EQ(row.format, LastDrawFormat(rec.Lines())) << std::hex << row.style;
        DestroyWindow(s);
    }
    // Hidden keyboard cues hide the prefix.
    HWND s = Make(u"Static", SS_LEFT, u"&Name");
    SendMessageW(m_parent, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEACCEL), 0);
    CanvasDc canvas(120, 24);
    CNerPaintRecorder rec;
    rec.Start();
    SendMessageW(s, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
    rec.Stop();
    EXPECT_EQ(DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_HIDEPREFIX, LastDrawFormat(rec.Lines()));
}

TEST_F(StaticTest, TheGroundIsTheParentsBrushAndTheDefaultIsTheFace) {
    HWND s = Make(u"Static", SS_LEFT, u"", 1, RECT{0, 0, 40, 20});
    CanvasDc plain(40, 20, RGB(1, 2, 3));
    SendMessageW(s, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(plain.Dc()), PRF_CLIENT);
    EXPECT_EQ(GetSysColor(COLOR_3DFACE), plain.Color(20, 10));
    static HBRUSH green;
    green = CreateSolidBrush(RGB(0, 160, 0));
    Handlers()[WM_CTLCOLORSTATIC] = [](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 0));
        r = reinterpret_cast<LRESULT>(green);
        return true;
    };
    CanvasDc coloured(40, 20);
    SendMessageW(s, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(coloured.Dc()), PRF_CLIENT);
    EXPECT_EQ(RGB(0, 160, 0), coloured.Color(20, 10));
    // A black rectangle ignores the brush.
    HWND rect = Make(u"Static", SS_BLACKRECT, u"", 2, RECT{0, 0, 40, 20});
    CanvasDc black(40, 20);
    SendMessageW(rect, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(black.Dc()), PRF_CLIENT);
    EXPECT_EQ(GetSysColor(COLOR_3DDKSHADOW), black.Color(20, 10));
    DeleteObject(green);
}

} // namespace
} // namespace NER::gui::test
