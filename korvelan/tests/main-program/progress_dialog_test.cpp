// The support ticket's progress window, headless: its in-memory template reads back with the
// caption, size, style and font of its description and one static text, item 101; the window
// made from it shows that caption at that size with "Progress message" in item 101, which the
// caller rewrites; it is centred on its parent, or on the screen without one; and it goes with
// the caller's DestroyWindow or with the object.
#include <gtest/gtest.h>

#include <string>

#include "korvelan/main-program/progress-dialog.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"

namespace korvelantest {
namespace {

std::string Utf8(const std::u16string& s) {
    const CStringA a = NER::NerWideToUtf8(CStringW(s.c_str()));
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

std::string TextOf(HWND h) {
    std::u16string buf(256, u'\0');
    const int n = GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return Utf8(buf);
}

std::string ClassOf(HWND h) {
    std::u16string buf(64, u'\0');
    const int n = GetClassNameW(h, buf.data(), static_cast<int>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return Utf8(buf);
}

class ProgressDialog : public NER::gui::test::GuiTest {};

TEST(ProgressDialogTemplate, ReadsBackAsItsDescriptionGivesIt) {
    NER::gui::NerDialogTemplateInfo info;
    std::string error;
    ASSERT_TRUE(
        NER::gui::NerReadDialogTemplate(CProgressDlg::Template(), CProgressDlg::TemplateSize(), info, error))
        << error;
    EXPECT_TRUE(info.extended);
    EXPECT_EQ(0x90C800C8u, info.style);
    EXPECT_EQ(0u, info.exStyle);
    EXPECT_EQ(0, info.x);
    EXPECT_EQ(0, info.y);
    EXPECT_EQ(312, info.cx);
    EXPECT_EQ(70, info.cy);
    EXPECT_EQ("Preparing file for Support Ticket", Utf8(info.title));
    EXPECT_EQ("MS Shell Dlg", Utf8(info.face));
    EXPECT_EQ(8, info.pointSize);
    EXPECT_TRUE(info.menu.empty() && info.menuId == 0);
    EXPECT_TRUE(info.cls.empty() && info.clsAtom == 0) << "the dialog class";
    ASSERT_EQ(1u, info.items.size());
    const NER::gui::NerDialogItem& text = info.items[0];
    EXPECT_EQ(101u, text.id);
    EXPECT_EQ("Static", Utf8(text.cls)) << "the class atom 0x0082";
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_GROUP),
              text.style);
    EXPECT_EQ(7, text.x);
    EXPECT_EQ(6, text.y);
    EXPECT_EQ(198, text.cx);
    EXPECT_EQ(56, text.cy);
    EXPECT_EQ("Progress message", Utf8(text.title));
    EXPECT_TRUE(text.data.empty());
}

TEST_F(ProgressDialog, ShowsItsCaptionSizeAndTextWhichTheCallerRewrites) {
    HWND parent = MakeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
    Pump();
    CProgressDlg dlg;
    HWND h = dlg.Create(parent);
    ASSERT_NE(nullptr, h);
    Pump();
    EXPECT_EQ("Preparing file for Support Ticket", TextOf(h));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_EQ(parent, GetWindow(h, GW_OWNER));
    RECT size{0, 0, 312, 70};
    ASSERT_TRUE(MapDialogRect(h, &size));
    RECT client{};
    GetClientRect(h, &client);
    EXPECT_EQ(size.right, client.right) << "312 dialog units";
    EXPECT_EQ(size.bottom, client.bottom) << "70 dialog units";

    HWND text = GetDlgItem(h, CProgressDlg::kIdText);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(nullptr, GetWindow(text, GW_HWNDNEXT)) << "the one control";
    EXPECT_EQ(text, GetWindow(h, GW_CHILD));
    EXPECT_EQ("Static", ClassOf(text));
    EXPECT_EQ("Progress message", TextOf(text));
    RECT want{7, 6, 7 + 198, 6 + 56};
    MapDialogRect(h, &want);
    RECT got{};
    GetWindowRect(text, &got);
    MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.right, got.right);
    EXPECT_EQ(want.bottom, got.bottom);

    ASSERT_TRUE(SetDlgItemTextW(h, CProgressDlg::kIdText, u"Collecting logs: 3 of 7"));
    EXPECT_EQ("Collecting logs: 3 of 7", TextOf(text));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_EQ(nullptr, dlg.m_hWnd) << "the object let go of its window";
}

TEST_F(ProgressDialog, StartsCentredOnItsParentOrTheScreen) {
    struct Case {
        const char* name;
        bool parent;
        RECT place;
    };
    const Case cases[] = {
        {"parent at the corner", true, RECT{0, 0, 800, 600}},
        {"parent away from it", true, RECT{300, 200, 1100, 760}},
        {"no parent", false, RECT{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND parent = nullptr;
        if (c.parent) {
            parent = MakeTop(c.name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, c.place);
            Pump();
        }
        // Without a parent: the screen's work area.
        RECT around = c.place;
        if (!c.parent)
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
        CProgressDlg dlg;
        HWND h = dlg.Create(parent);
        ASSERT_NE(nullptr, h);
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_NEAR((around.left + around.right) / 2, (r.left + r.right) / 2, 1);
        EXPECT_NEAR((around.top + around.bottom) / 2, (r.top + r.bottom) / 2, 1);
        EXPECT_NE(0, r.left + r.top) << "not left at the template's (0, 0)";
        DestroyWindow(h);
        if (parent != nullptr)
            DestroyWindow(parent);
        Pump();
    }
}

TEST_F(ProgressDialog, TheObjectDestroysAWindowStillThere) {
    HWND parent = MakeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
    HWND h = nullptr;
    {
        CProgressDlg dlg;
        h = dlg.Create(parent);
        ASSERT_NE(nullptr, h);
        EXPECT_TRUE(IsWindow(h));
    }
    EXPECT_FALSE(IsWindow(h));
    Pump();
}

} // namespace
} // namespace korvelantest
