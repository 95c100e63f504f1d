// Every kind of dialog the programs open keeps itself and its buttons on the screen however long
// its text: the layer's message box, the toolkit's, a wizard with a long status line, a form,
// the file and the folder chooser. The monitor is 1280 x 800 with a task bar along its foot;
// each dialog is read once it shows (at the first idle of its modal loop, or made modeless):
// its window and every push button lie inside the work area, and each button inside the
// dialog's client area, where the user can reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerMsgBox.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/tests/gui/fields_wizard_support.h"
#include "windows-gui/tests/gui/form_test_support.h"
#include "windows-gui/tests/ui/wizard_test_support.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace NER::gui::test {
namespace {

const RECT kScreen{0, 0, 1280, 800};
const RECT kWork{0, 0, 1280, 760};

// The long texts: one line longer than the screen is wide, more lines than it is high, and a
// word that no line can hold.
std::u16string LongLine() {
    std::u16string s = u"Creating Server Service: korvelan-server:";
    while (s.size() < 600)
        s += u" the service manager is not running (systemctl answered: System has not been booted with "
             u"systemd as init system)";
    return s;
}
std::u16string ManyLines() {
    std::u16string s;
    for (int i = 1; i <= 90; ++i)
        s += u"Line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u" of a long report\r\n";
    return s;
}
std::u16string LongWord() {
    return u"TLS: " + std::u16string(400, u'x');
}

struct Text {
    const char* name;
    std::u16string text;
};
std::vector<Text> Texts() {
    return {{"a line wider than the screen", LongLine()},
            {"more lines than the screen holds", ManyLines()},
            {"a word wider than the screen", LongWord()}};
}

std::string RectText(const RECT& r) {
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

bool Inside(const RECT& r, const RECT& bounds) {
    return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
           r.bottom <= bounds.bottom;
}

// What lies where the user cannot reach it: the dialog beyond the work area, a push button
// beyond the work area or the dialog's client area. Empty when everything is in view; "no
// buttons" when the dialog shows none.
std::string OutOfView(HWND dialog) {
    std::string out;
    RECT wr;
    GetWindowRect(dialog, &wr);
    if (!Inside(wr, kWork))
        out += "the dialog " + RectText(wr) + " ";
    RECT client;
    GetClientRect(dialog, &client);
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
    struct Walk {
        RECT client;
        std::string* out;
        int buttons = 0;
    } walk{client, &out};
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(lp);
            char16_t cls[32] = {};
            GetClassNameW(h, cls, 32);
            LONG type = GetWindowLongW(h, GWL_STYLE) & 0xF;
            if (std::u16string(cls) != u"Button" || !IsWindowVisible(h) ||
                (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON))
                return TRUE;
            ++w->buttons;
            RECT r;
            GetWindowRect(h, &r);
            char16_t text[64] = {};
            GetWindowTextW(h, text, 64);
            if (!Inside(r, kWork) || !Inside(r, w->client))
                *w->out += "the button \"" +
                           std::string(text, text + std::char_traits<char16_t>::length(text)) + "\" " +
                           RectText(r) + " ";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    if (walk.buttons == 0)
        out += "no buttons";
    return out;
}

class DialogsFit : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        NerMonitorDesc m;
        m.rect = kScreen;
        m.work = kWork;
        m.primary = true;
        m_backend.SetMonitors({m});
        // A modal dialog is read at the first idle of its loop, then ended.
        Handlers()[WM_ENTERIDLE] = [this](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto dialog = reinterpret_cast<HWND>(lp);
            m_backend.AdvanceClock(50);
            if (++m_idles == 3) {
                m_seen = OutOfView(dialog);
                EndDialog(dialog, IDCANCEL);
            }
            PostMessageW(owner, WM_NULL, 0, 0);
            r = 0;
            return true;
        };
        SetWindowPos(m_owner, nullptr, 100, 50, 800, 600, SWP_NOZORDER);
        Pump();
    }
    void TearDown() override { FormTest::TearDown(); }
    std::string RunModal(const std::function<void()>& open) {
        m_idles = 0;
        m_seen = "never shown";
        open();
        Pump();
        return m_seen;
    }
    // A modeless toolkit dialog shown over the owner, laid out as its deferred layout does.
    template <class TDialog>
    std::string Modeless(TDialog* dialog, const std::function<void(TDialog*)>& change = {}) {
        HWND h = dialog->CreateModeless(m_owner);
        EXPECT_NE(nullptr, h);
        m_backend.AdvanceClock(100);
        Pump();
        if (change) {
            change(dialog);
            m_backend.AdvanceClock(100);
            Pump();
        }
        std::string seen = h != nullptr ? OutOfView(h) : "not made";
        if (h != nullptr && IsWindow(h))
            DestroyWindow(h);
        Pump();
        return seen;
    }

    // The one monitor, primary.
    void UseMonitor(const RECT& screen, const RECT& work, UINT dpi) {
        NerMonitorDesc m;
        m.rect = screen;
        m.work = work;
        m.primary = true;
        m.dpi = dpi;
        m_backend.SetMonitors({m});
    }
    // At 96 and at 192 DPI on a monitor of the screen and work area: the dialog made, shown
    // modeless over the owner and laid out, checked, and gone.
    template <class TDialog>
    void AtEveryDpi(const RECT& screen, const RECT& work, const std::function<TDialog*()>& make,
                    const std::function<void(TDialog*, HWND)>& check) {
        for (UINT dpi : {96u, 192u}) {
            SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
            UseMonitor(screen, work, dpi);
            SetWindowPos(m_owner, nullptr, 50, 20, 600, 400, SWP_NOZORDER);
            Pump();
            TDialog* dialog = make();
            dialog->AddRef();
            HWND h = dialog->CreateModeless(m_owner);
            EXPECT_NE(nullptr, h);
            if (h != nullptr) {
                m_backend.AdvanceClock(100);
                Pump();
                check(dialog, h);
                DestroyWindow(h);
                Pump();
            }
            dialog->Release();
        }
    }
    // The one monitor of the screen at that DPI.
    void ShowAtDpi(UINT dpi) {
        UseMonitor(kScreen, kWork, dpi);
        Pump();
    }

    int m_idles = 0;
    std::string m_seen;
};

TEST_F(DialogsFit, EveryKindOfDialogKeepsItsButtonsOnTheScreen) {
    for (const Text& t : Texts()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ("", RunModal([&] { MessageBoxW(m_owner, t.text.c_str(), u"Korvelan", MB_OKCANCEL); }))
            << "the message box";

        auto* box = new CNerMsgBoxDlg();
        box->AddRef();
        box->Build(MB_YESNOCANCEL | MB_ICONERROR, CStringW(u"Korvelan"), CStringW(t.text.c_str()),
                   CStringW(CNerMsgBoxDlg::kProgramMarker), nullptr, 0, nullptr, 0);
        EXPECT_EQ("", Modeless(box)) << "the toolkit's message box";
        box->Release();

        auto* wizard = new CSampleWizard;
        wizard->AddRef();
        wizard->Init(true);
        LONG widthBefore = 0, widthAfter = 0;
        EXPECT_EQ("", Modeless<CSampleWizard>(wizard,
                                              [&](CSampleWizard* w) {
                                                  RECT r;
                                                  GetWindowRect(w->m_hWnd, &r);
                                                  widthBefore = r.right - r.left;
                                                  w->ShowState(CStringW(t.text.c_str()), true);
                                                  m_backend.AdvanceClock(100);
                                                  Pump();
                                                  GetWindowRect(w->m_hWnd, &r);
                                                  widthAfter = r.right - r.left;
                                              }))
            << "the wizard with the text as its status line";
        EXPECT_EQ(widthBefore, widthAfter) << "the status line wraps within the wizard's width";
        wizard->Release();

        bool checked = false;
        auto* form = new CTestFormDialog([&](CTestFormDialog& f) {
            f.SetTitle(u"Options");
            f.AddStatic(CNerUITextID(CStringW(t.text.c_str())));
            f.AddCheckBox(CNerUIVariant(u"check"), &checked, CNerUITextID(CStringW(t.text.c_str())), u"");
            f.BeginHGroup();
            f.AddButton(IDOK, u"OK", u"");
            f.AddButton(IDCANCEL, u"Cancel", u"");
            f.EndGroup();
        });
        form->AddRef();
        EXPECT_EQ("", Modeless<CTestFormDialog>(form)) << "the form";
        form->Release();

        char16_t file[1024] = {};
        std::u16string name = t.text.substr(0, 500);
        std::copy(name.begin(), name.end(), file);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_owner;
        ofn.lpstrFile = file;
        ofn.nMaxFile = 1024;
        ofn.lpstrTitle = t.text.c_str();
        EXPECT_EQ("", RunModal([&] { GetOpenFileNameW(&ofn); })) << "the file chooser";

        BROWSEINFOW bi{};
        bi.hwndOwner = m_owner;
        bi.lpszTitle = t.text.c_str();
        EXPECT_EQ("", RunModal([&] {
                      if (PIDLIST_ABSOLUTE id = SHBrowseForFolderW(&bi))
                          ILFree(id);
                  }))
            << "the folder chooser";
    }
}

// The programs' template message box (the runner's usage, its questions) at 96 and at 192 DPI:
// its text drawn in the message font once scaled, not twice, and the box with its buttons in
// the work area however long the text.
TEST_F(DialogsFit, TheTemplateMessageBoxScalesItsFontOnceAndStaysOnTheScreenAtEveryDpi) {
    std::u16string usage =
        u"Kr-Runner ver 10.8.3.3\r\nKorvelan runs your unattended jobs in the background.\n";
    for (int i = 0; i < 12; ++i)
        usage += u"\n/cc-url=JobServerURL -- URL of the Control Center server (default: the policy "
                 u"JobServerUrl, else https://localhost/)";
    std::vector<Text> texts = Texts();
    texts.push_back({"the runner's usage", usage});
    LONG fontAt96 = 0;
    for (UINT dpi : {96u, 192u}) {
        ShowAtDpi(dpi);
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(dpi) + " DPI");
            CNerMsgBox box(MB_OKCANCEL | MB_ICONWARNING);
            box.SetTimeout(30);
            box.SetTexts(CStringW(u"Korvelan Runner"), CStringW(t.text.c_str()));
            LONG font = 0;
            Handlers()[WM_ENTERIDLE] = [&](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
                auto dialog = reinterpret_cast<HWND>(lp);
                if (++m_idles == 3) {
                    m_seen = OutOfView(dialog);
                    LOGFONTW lf{};
                    HGDIOBJ f = nullptr;
                    if (HWND edit = FindWindowExW(dialog, nullptr, u"Edit", nullptr))
                        f = reinterpret_cast<HGDIOBJ>(SendMessageW(edit, WM_GETFONT, 0, 0));
                    if (f != nullptr && GetObjectW(f, sizeof lf, &lf) > 0)
                        font = lf.lfHeight;
                    EndDialog(dialog, IDCANCEL);
                }
                PostMessageW(owner, WM_NULL, 0, 0);
                r = 0;
                return true;
            };
            EXPECT_EQ("", RunModal([&] { box.DoModal(m_owner); }));
            ASSERT_LT(font, 0) << "the text has the message font";
            if (dpi == 96)
                fontAt96 = font;
            else
                EXPECT_EQ(font, fontAt96 * static_cast<LONG>(dpi) / 96) << "in proportion to the DPI";
        }
    }
}

// The icon static of a message box: its window's size and the size of what it draws.
struct IconSeen {
    SIZE window{0, 0};
    SIZE ink{0, 0};
};
IconSeen IconOfBox(HWND dialog) {
    IconSeen seen;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        if (std::u16string(cls) != u"Static" || (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        RECT r;
        GetWindowRect(c, &r);
        seen.window = SIZE{r.right - r.left, r.bottom - r.top};
        const int side = 2 * std::max<int>(seen.window.cx, seen.window.cy) + 1;
        const COLORREF ground = RGB(1, 2, 3);
        CanvasDc canvas(side, side, ground);
        SendMessageW(c, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
        RECT ink{side, side, 0, 0};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const COLORREF p = canvas.Color(x, y);
                // The control's own ground is the dialog's face; the icon is what differs.
                if (p == ground || p == GetSysColor(COLOR_3DFACE))
                    continue;
                ink = RECT{std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y),
                           std::max<LONG>(ink.right, x + 1), std::max<LONG>(ink.bottom, y + 1)};
            }
        if (ink.right > ink.left)
            seen.ink = SIZE{ink.right - ink.left, ink.bottom - ink.top};
    }
    return seen;
}

// The layer's message box and the programs' template box (the runner's usage box) at 96, 144
// and 192 DPI: the icon is as large as an icon is at the box's DPI (32 pixels at 96, 64 at
// 192), its window and its picture in proportion.
TEST_F(DialogsFit, TheMessageBoxIconsGrowWithTheDpi) {
    struct Box {
        const char* name;
        std::function<void()> open;
    };
    const Box boxes[] = {
        {"the layer's message box",
         [this] {
             MessageBoxW(m_owner, u"Kr-Runner ver 10.8.3.3", u"Korvelan Runner", MB_OK | MB_ICONWARNING);
         }},
        {"the template message box",
         [this] {
             CNerMsgBox box(MB_OK | MB_ICONERROR);
             box.SetTexts(CStringW(u"Korvelan Runner"), CStringW(u"Kr-Runner ver 10.8.3.3"));
             box.DoModal(m_owner);
         }},
    };
    IconSeen at96[std::size(boxes)];
    for (UINT dpi : {96u, 144u, 192u}) {
        ShowAtDpi(dpi);
        const double scale = dpi / 96.0;
        for (size_t i = 0; i < std::size(boxes); ++i) {
            SCOPED_TRACE(std::string(boxes[i].name) + " at " + std::to_string(dpi) + " DPI");
            IconSeen seen;
            Handlers()[WM_ENTERIDLE] = [&](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
                auto dialog = reinterpret_cast<HWND>(lp);
                if (++m_idles == 3) {
                    m_seen = OutOfView(dialog);
                    seen = IconOfBox(dialog);
                    EndDialog(dialog, IDCANCEL);
                }
                PostMessageW(owner, WM_NULL, 0, 0);
                r = 0;
                return true;
            };
            EXPECT_EQ("", RunModal(boxes[i].open));
            EXPECT_NEAR(32 * scale, seen.window.cx, 0.5) << "an icon's size at the DPI";
            EXPECT_NEAR(32 * scale, seen.window.cy, 0.5) << "an icon's size at the DPI";
            ASSERT_GT(seen.ink.cx, 0) << "the icon is drawn";
            if (dpi == 96) {
                at96[i] = seen;
                continue;
            }
            EXPECT_NEAR(at96[i].ink.cx * scale, seen.ink.cx, scale + 1) << "the picture in proportion";
            EXPECT_NEAR(at96[i].ink.cy * scale, seen.ink.cy, scale + 1) << "the picture in proportion";
        }
    }
}

bool HasVerticalBar(HWND h) {
    return h != nullptr && (GetWindowLongW(h, GWL_STYLE) & WS_VSCROLL) != 0;
}

// The part of an element's screen rectangle that lies outside its scroller's window, as text;
// empty when wholly in view.
std::string CutByTheScroller(CNerUIScrollablePaneWindow* scroller, INerUIElement* e) {
    RECT view{}, r = NerUIElementScreenRect(e);
    if (!GetWindowRect(scroller->GetOwnWindow(), &view))
        return "no scroller window";
    if (IsRectEmpty(&r))
        return "not placed";
    return r.top >= view.top && r.bottom <= view.bottom ? "" : RectText(r) + " outside " + RectText(view);
}

// The small screen the long pages are shown on, its task bar along its foot.
const RECT kSmallScreen{0, 0, 800, 480}, kSmallWork{0, 0, 800, 440};

class DialogsFitSmallScreen : public DialogsFit {
protected:
    // A dialog whose page is higher than the work area: it lies inside the work area, every
    // button inside it and below the page's scrolling part, the bar shows, its end brings the
    // last field into view and its top the first, the wheel turns it, and Tab from field to
    // field scrolls each one the focus reaches wholly into view.
    void ExpectScrollsAboveTheButtons(HWND dialog, CNerUIScrollablePaneWindow* scroller,
                                      const std::vector<CNerUIEdit*>& fields,
                                      const std::vector<HWND>& buttons) {
        RECT wr;
        GetWindowRect(dialog, &wr);
        EXPECT_TRUE(Inside(wr, kSmallWork)) << RectText(wr);
        HWND view = scroller->GetOwnWindow();
        ASSERT_NE(nullptr, view);
        EXPECT_TRUE(HasVerticalBar(view)) << "the page's bar shows";
        RECT vr;
        GetWindowRect(view, &vr);
        for (size_t i = 0; i < buttons.size(); ++i) {
            RECT br;
            GetWindowRect(buttons[i], &br);
            EXPECT_FALSE(IsRectEmpty(&br)) << "button " << i;
            EXPECT_TRUE(Inside(br, kSmallWork) && Inside(br, wr)) << "button " << i << " " << RectText(br);
            EXPECT_LE(vr.bottom, br.top) << "button " << i << " lies below the scrolling part";
        }
        EXPECT_EQ("", CutByTheScroller(scroller, fields.front()));
        EXPECT_NE("", CutByTheScroller(scroller, fields.back())) << "the last field starts below the fold";
        SendMessageW(view, WM_VSCROLL, SB_BOTTOM, 0);
        Pump();
        EXPECT_EQ("", CutByTheScroller(scroller, fields.back()));
        EXPECT_NE("", CutByTheScroller(scroller, fields.front()));
        SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
        Pump();
        EXPECT_EQ("", CutByTheScroller(scroller, fields.front()));
        SendMessageW(view, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
        Pump();
        EXPECT_GT(scroller->GetOffset().y, 0) << "the wheel turns the page";
        SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
        Pump();
        fields.front()->SetFocus();
        Pump();
        size_t first = fields.size();
        for (size_t i = 1; i < fields.size(); ++i) {
            if (first == fields.size() && CutByTheScroller(scroller, fields[i]) != "")
                first = i;
            m_backend.KeyPress(VK_TAB);
            Pump();
            ASSERT_TRUE(fields[i]->HasFocus()) << "Tab reaches field " << i + 1;
            EXPECT_EQ("", CutByTheScroller(scroller, fields[i])) << "field " << i + 1;
        }
        EXPECT_LT(first, fields.size()) << "some field lay below the fold before the Tabs";
        EXPECT_GT(scroller->GetOffset().y, 0);
    }
};

// A wizard page higher than the work area: the wizard grows down to the work area's foot, then
// the page scrolls in its own window above the buttons.
TEST_F(DialogsFitSmallScreen, APageHigherThanTheWorkAreaScrollsAboveTheButtonsAtEveryDpi) {
    AtEveryDpi<CFieldsWizard>(
        kSmallScreen, kSmallWork, [] { return new CFieldsWizard(40); },
        [&](CFieldsWizard* wizard, HWND h) {
            std::vector<HWND> buttons;
            for (int i = 0; i < CNerWizard::_btnWizMax; ++i)
                buttons.push_back(NerUIControlOf(wizard->m_pBtns[i])->GetOwnWindow());
            std::vector<CNerUIEdit*> fields;
            for (auto& e : wizard->m_pFields->m_edits)
                fields.push_back(e.p);
            EXPECT_TRUE(wizard->Scroller()->IsScrolling());
            ExpectScrollsAboveTheButtons(h, wizard->Scroller(), fields, buttons);
        });
}

// A form whose scrolling group (as the job options dialog's sheets) holds more rows than the
// work area: the group scrolls and the buttons row below it stays whole and in view.
TEST_F(DialogsFitSmallScreen, AFormHigherThanTheWorkAreaScrollsItsGroupAboveTheButtonsAtEveryDpi) {
    std::vector<CStringW> values(40);
    auto fieldId = [](size_t i) {
        CStringW id;
        id.Format(u"field-%d", static_cast<int>(i + 1));
        return CNerUIVariant(id);
    };
    AtEveryDpi<CTestFormDialog>(
        kSmallScreen, kSmallWork,
        [&] {
            return new CTestFormDialog([&](CTestFormDialog& f) {
                f.SetTitle(u"Options");
                f.GetStyleSheet()
                    .BeginRule("rows")
                    .Set(NerUIProp::VScroll, true)
                    .Set(NerUIProp::HScroll, false);
                f.BeginVGroup();
                f.BeginGroup(CNerUIVariant(u"rows"), false, CNerUITextID(), true, true);
                for (size_t i = 0; i < values.size(); ++i) {
                    CStringW caption;
                    caption.Format(u"Field %d:", static_cast<int>(i + 1));
                    f.AddEditBox(fieldId(i), &values[i], CNerUITextID(caption), u"");
                }
                f.EndGroup();
                f.BeginHGroup();
                f.AddButton(IDOK, u"OK", u"");
                f.AddButton(IDCANCEL, u"Cancel", u"");
                f.EndGroup();
            });
        },
        [&](CTestFormDialog* form, HWND h) {
            auto* group = dynamic_cast<CNerFormGroup*>(form->GetField(CNerUIVariant(u"rows")));
            ASSERT_NE(nullptr, group);
            std::vector<CNerUIEdit*> fields;
            for (size_t i = 0; i < values.size(); ++i) {
                auto* edit = dynamic_cast<CNerFormEditBox*>(form->GetField(fieldId(i)));
                ASSERT_NE(nullptr, edit);
                fields.push_back(edit->GetEdit());
            }
            ExpectScrollsAboveTheButtons(h, group->GetScrollPane(), fields,
                                         {GetDlgItem(h, IDOK), GetDlgItem(h, IDCANCEL)});
        });
}

// A page that fits shows no bar.
TEST_F(DialogsFit, APageThatFitsShowsNoScrollBar) {
    AtEveryDpi<CFieldsWizard>(
        kScreen, kWork, [] { return new CFieldsWizard(2); },
        [&](CFieldsWizard* wizard, HWND h) {
            CNerUIPageScroller* scroller = wizard->Scroller();
            EXPECT_FALSE(HasVerticalBar(scroller->GetOwnWindow()));
            EXPECT_FALSE(scroller->IsScrolling());
            EXPECT_EQ(0, scroller->GetOffset().y);
            for (auto& e : wizard->m_pFields->m_edits)
                EXPECT_EQ("", CutByTheScroller(scroller, e.p));
            EXPECT_EQ("", OutOfView(h));
        });
}

// A page that grows while it is shown (a choice shows the fields that go with it and a long
// note): the wizard grows downward to hold it while the work area has room, and the page does
// not scroll; where the work area ends, the page scrolls. Either way the note, in a group that
// fills its row across both columns, wraps at the width it gets and is as high as all its lines:
// it got one line, its row squeezed to the note's least height within the pane.
TEST_F(DialogsFit, AWizardGrowsWithItsPageWhileTheWorkAreaHasRoom) {
    AtEveryDpi<CFieldsWizard>(
        kScreen, kWork, [] { return new CFieldsWizard(4, 2); },
        [&](CFieldsWizard* wizard, HWND h) {
            RECT before, after;
            GetWindowRect(h, &before);
            wizard->m_pFields->ShowAll();
            for (int i = 0; i < 4; ++i) {
                m_backend.AdvanceClock(50);
                Pump();
            }
            GetWindowRect(h, &after);
            EXPECT_GT(after.bottom - after.top, before.bottom - before.top)
                << RectText(before) << " " << RectText(after);
            EXPECT_EQ(before.top, after.top) << "it grows downward";
            CNerUIText* note = wizard->m_pFields->m_pNote;
            const CNerUIRect r = note->GetRect();
            const int line =
                GetTextHeightForWidth(note->GetFont(), CStringW(u"A"), SIZE{r.Width(), 0}, false);
            const int lines =
                GetTextHeightForWidth(note->GetFont(), note->GetText(), SIZE{r.Width(), 0}, false);
            EXPECT_GE(lines, 3 * line) << "the note wraps over more than two lines";
            EXPECT_EQ(lines, r.Height()) << "the note is as high as its lines at its width";
            CNerUIPageScroller* scroller = wizard->Scroller();
            if (after.bottom < kWork.bottom) {
                EXPECT_FALSE(HasVerticalBar(scroller->GetOwnWindow()));
                EXPECT_FALSE(scroller->IsScrolling());
                for (auto& e : wizard->m_pFields->m_edits)
                    EXPECT_EQ("", CutByTheScroller(scroller, e.p));
                EXPECT_EQ("", CutByTheScroller(scroller, note));
            } else {
                EXPECT_EQ(kWork.bottom, after.bottom) << "it grows as far as the work area";
                EXPECT_TRUE(HasVerticalBar(scroller->GetOwnWindow())) << "the rest scrolls";
                EXPECT_TRUE(scroller->IsScrolling());
                SendMessageW(scroller->GetOwnWindow(), WM_VSCROLL, SB_BOTTOM, 0);
                Pump();
                EXPECT_EQ("", CutByTheScroller(scroller, note))
                    << "scrolled to its end, the note shows whole";
            }
            EXPECT_EQ("", OutOfView(h));
        });
}

} // namespace
} // namespace NER::gui::test
