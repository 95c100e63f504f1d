// Template bytes with and without items, the reader's refusals, dialogs made from templates
// and the dialog-unit conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/tests/dialogs/dialog_test_util.h"

namespace NER::gui::test {
namespace {

// Checks dialog templates from bytes to live windows. The first tests write a
// NerDialogTemplateInfo with NerWriteDialogTemplate, compare exact bytes, and read them back with
// NerReadDialogTemplate, which must also refuse cut or altered input with an error text. The later
// ones hand the bytes to the dialog-creating calls through CNerDialogTemplate or as registered
// resources, then ask the resulting windows for positions, font, focus and text. Those tests share
// the handler map behind TestDialogProc, which has to be filled before the dialog is made, since
// creation itself already sends messages.
TEST(DialogTemplateBytes, WithoutItemsIsTheFixedHeadAndThreeFields) {
    NerDialogTemplateInfo t;
    t.style = WS_POPUP | WS_CAPTION;
    t.x = 1;
    t.y = 2;
    t.cx = 30;
    t.cy = 40;
    t.title = u"Hi";
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0xC0, 0x80, 0x00, 0x00, 0x00, 0x00, // style, extended style
        0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x1E, 0x00, // no items, x, y, cx
        0x28, 0x00, 0x00, 0x00, 0x00, 0x00,             // cy, no menu, no class
        0x48, 0x00, 0x69, 0x00, 0x00, 0x00,             // "Hi"
    };
    EXPECT_EQ(expected, NerWriteDialogTemplate(t));
    NerDialogTemplateInfo back;
    std::string error;
    ASSERT_TRUE(NerReadDialogTemplate(expected.data(), expected.size(), back, error)) << error;
    EXPECT_FALSE(back.extended);
    EXPECT_EQ(t.style, back.style);
    EXPECT_EQ(u"Hi", back.title);
    EXPECT_TRUE(back.items.empty());
}

TEST(DialogTemplateBytes, ExtendedItemsAreDwordAlignedWithOrdinalClasses) {
    NerDialogTemplateInfo t;
    t.extended = true;
    t.style = WS_POPUP;
    t.pointSize = 8;
    // Weight, italic and character set are stored in the extended form alone, next to the point
    // size and face.
    t.weight = FW_NORMAL;
    t.charset = DEFAULT_CHARSET;
    t.face = u"A";
    NerDialogItem ok;
    ok.style = WS_CHILD | BS_DEFPUSHBUTTON;
    ok.id = 0x10001; // extended items keep a DWORD id
    ok.cls = u"button";
    ok.title = u"OK";
    t.items.push_back(ok);
    std::vector<uint8_t> b = NerWriteDialogTemplate(t);
    // The size adds up as 26 bytes of fixed head, 6 for the empty menu, class and title, 10 for
    // the font, 2 of padding up to 44, then the item: 24 fixed bytes, 4 for its class, 6 for "OK"
    // with its zero and 2 for the creation data count, which makes 80.
    ASSERT_EQ(80u, b.size());
    EXPECT_EQ(0x01, b[0]);
    EXPECT_EQ(0xFF, b[2]);
    EXPECT_EQ(0xFF, b[3]);
    // DS_SETFONT was added because a face is given.
    DWORD style;
    // In the extended form the style follows the version, signature, help id and extended style, 2
    // + 2 + 4 + 4 bytes, so it sits at 12 and not at 0 as in the plain form.
    std::memcpy(&style, b.data() + 12, 4);
    EXPECT_EQ(WS_POPUP | DS_SETFONT, style);
    // The font: 8 points, weight 400, not italic, character set 1, "A".
    const std::vector<uint8_t> font = {0x08, 0x00, 0x90, 0x01, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00};
    EXPECT_EQ(font, std::vector<uint8_t>(b.begin() + 32, b.begin() + 42));
    // The item starts at 44 (aligned), its id at 64, its class as 0xFFFF 0x0080 at 68.
    DWORD id;
    std::memcpy(&id, b.data() + 64, 4);
    // Cut down to a WORD, this id would read back as 1.
    EXPECT_EQ(0x10001u, id);
    const std::vector<uint8_t> cls = {0xFF, 0xFF, 0x80, 0x00, 0x4F, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(cls, std::vector<uint8_t>(b.begin() + 68, b.end()));
}

// Writes one template in the plain and in the extended form and expects the same values back,
// apart from the font details that the plain form cannot hold.
TEST(DialogTemplateBytes, EveryFieldReadsBackInBothForms) {
    for (bool extended : {false, true}) {
        NerDialogTemplateInfo t;
        t.extended = extended;
        t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        t.exStyle = WS_EX_TOPMOST;
        // A negative position shows that coordinates come back as signed 16-bit values; read as
        // unsigned, -5 would be 65531.
        t.x = -5;
        t.y = 7;
        t.cx = 300;
        t.cy = 70;
        t.cls = u"MyDialog";
        t.title = u"Preparing file";
        t.pointSize = 9;
        t.face = u"MS Shell Dlg";
        // The plain form has no room for these three, so they are left at their defaults there and
        // the weight is expected back as 0.
        if (extended) {
            t.weight = FW_BOLD;
            t.italic = true;
            t.charset = DEFAULT_CHARSET;
        }
        NerDialogItem icon;
        icon.style = WS_CHILD | SS_ICON;
        icon.id = 3;
        icon.cls = u"Static";
        // This title is a resource number instead of text, the usual way for an icon control to
        // name its icon.
        icon.titleOrdinal = 128;
        NerDialogItem custom;
        custom.style = WS_CHILD | WS_TABSTOP;
        custom.exStyle = WS_EX_CLIENTEDGE;
        custom.x = 7, custom.y = 6, custom.cx = 198, custom.cy = 56;
        custom.id = 101;
        // This is not one of the predefined classes, so its name has to travel as text, while
        // "Static" can be written as an ordinal and must still come back as a name.
        custom.cls = u"SomeControl";
        custom.title = u"Progress message";
        custom.data = {1, 2, 3};
        // The custom item stands second on purpose of the check: its fields come out right only if
        // the reader stepped over the icon's record, number title and padding included, by the
        // exact length.
        t.items = {icon, custom};
        std::vector<uint8_t> bytes = NerWriteDialogTemplate(t);
        NerDialogTemplateInfo r;
        std::string error;
        ASSERT_TRUE(NerReadDialogTemplate(bytes.data(), bytes.size(), r, error)) << error;
        EXPECT_EQ(extended, r.extended);
        // The writer adds DS_SETFONT itself when a face is given, so the style that comes back is
        // not quite the one put in.
        EXPECT_EQ(t.style | DS_SETFONT, r.style);
        EXPECT_EQ(t.exStyle, r.exStyle);
        EXPECT_EQ(-5, r.x);
        EXPECT_EQ(300, r.cx);
        EXPECT_EQ(u"MyDialog", r.cls);
        EXPECT_EQ(t.title, r.title);
        EXPECT_EQ(9, r.pointSize);
        EXPECT_EQ(u"MS Shell Dlg", r.face);
        EXPECT_EQ(extended ? FW_BOLD : 0, r.weight);
        EXPECT_EQ(extended, r.italic);
        ASSERT_EQ(2u, r.items.size());
        EXPECT_EQ(u"Static", r.items[0].cls);
        EXPECT_EQ(128, r.items[0].titleOrdinal);
        EXPECT_EQ(u"SomeControl", r.items[1].cls);
        EXPECT_EQ(u"Progress message", r.items[1].title);
        EXPECT_EQ(WS_EX_CLIENTEDGE, r.items[1].exStyle);
        EXPECT_EQ(101u, r.items[1].id);
        EXPECT_EQ(198, r.items[1].cx);
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), r.items[1].data);
    }
}

// Tries each shorter length from 0 up to one byte less than the whole, so every field boundary and
// every place inside a field is cut once.
TEST(DialogTemplateBytes, ACutTemplateIsRefusedAtEveryLength) {
    NerDialogTemplateInfo t = DialogHead(true);
    NerDialogItem item;
    item.cls = u"Button";
    item.title = u"Go";
    // Creation data at the very end makes the last bytes of the template ones the reader needs;
    // losing a single one must already be noticed.
    item.data = {9, 9};
    t.items = {item, item};
    std::vector<uint8_t> bytes = NerWriteDialogTemplate(t);
    NerDialogTemplateInfo r;
    std::string error;
    ASSERT_TRUE(NerReadDialogTemplate(bytes.data(), bytes.size(), r, error));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // The part is copied into a vector of exactly its own size, so a read beyond the cut
        // leaves the allocation and a memory checker can catch it, instead of quietly finding the
        // rest of the full template.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(NerReadDialogTemplate(part.data(), part.size(), r, error)) << "cut at " << cut;
    }
}

TEST(DialogTemplateBytes, AnUnknownPredefinedClassIsRefused) {
    NerDialogTemplateInfo t;
    t.style = WS_POPUP;
    // An item with nothing set ends in three zero words: empty class, empty title and no creation
    // data. The six bytes counted back below are these.
    t.items.push_back(NerDialogItem{});
    std::vector<uint8_t> bytes = NerWriteDialogTemplate(t);
    // The empty class was written as 0x0000; make it the ordinal 0x0099.
    size_t classAt = bytes.size() - 6;
    // The inserted 0xFFFF marks an ordinal, and the old empty class word, now two bytes further
    // on, becomes its value. Title and data count move along unharmed, so the class is the one
    // thing wrong with the template.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(classAt), {0xFF, 0xFF});
    bytes[classAt + 2] = 0x99;
    NerDialogTemplateInfo r;
    std::string error;
    EXPECT_FALSE(NerReadDialogTemplate(bytes.data(), bytes.size(), r, error));
    // The text is checked too, because a refusal for a wrong length would otherwise pass as well.
    EXPECT_NE(std::string::npos, error.find("unknown predefined class"));
}

// One conversion case. The base is the font's average character width and its height in pixels; a
// horizontal unit is a quarter of the first, a vertical unit an eighth of the second.
struct UnitRow {
    SIZE base;
    SIZE pixels;
    SIZE units;
};

// The expected values are pixels * 4 / base width and pixels * 8 / base height, rounded up so that
// a control is not made too small for its pixels. For 100 x 16 at base 7 x 16 this is 400 / 7 =
// 57.1, so 58, and 128 / 16 = 8. A single pixel still gives 1 unit, and 0 stays 0.
TEST(DialogUnits, PixelsBecomeUnitsRoundingUp) {
    const UnitRow rows[] = {
        {{7, 16}, {100, 16}, {58, 8}}, {{6, 13}, {75, 23}, {50, 15}}, {{8, 16}, {8, 16}, {4, 8}},
        {{7, 16}, {1, 1}, {1, 1}},     {{7, 16}, {0, 0}, {0, 0}},
    };
    for (const UnitRow& row : rows) {
        SIZE u = PixelsToDialogUnits(row.pixels, row.base);
        EXPECT_EQ(row.units.cx, u.cx) << row.pixels.cx << " px at base " << row.base.cx;
        EXPECT_EQ(row.units.cy, u.cy) << row.pixels.cy << " px at base " << row.base.cy;
    }
}

// Tests that need real windows. MakeDialog remembers just the latest dialog for TearDown to
// destroy, so a dialog made in another way has to be destroyed by its test.
class DialogFromTemplate : public DialogTest {};

TEST_F(DialogFromTemplate, BaseUnitsComeFromTheTemplateFont) {
    // The 52 letters' width and the height of the dialog's own font, not the system font's.
    CNerDialogTemplate small(DialogHead());
    HWND a = MakeDialog(small);
    ASSERT_NE(nullptr, a);
    auto font = reinterpret_cast<HFONT>(SendMessageW(a, WM_GETFONT, 0, 0));
    ASSERT_NE(nullptr, font);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    SIZE letters{};
    GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    DeleteDC(dc);
    // A rectangle of 4 x 8 units maps to exactly one base width and one base height, so its right
    // and bottom edges show the base units themselves.
    RECT r{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(a, &r));
    // This is the letters' width divided by 52 and rounded to the nearest: a width of 300 gives
    // 300 / 26 = 11, then (11 + 1) / 2 = 6, where 300 / 52 is 5.8.
    EXPECT_EQ((letters.cx / 26 + 1) / 2, r.right);
    EXPECT_EQ(tm.tmHeight, r.bottom);

    NerDialogTemplateInfo bigHead = DialogHead();
    bigHead.pointSize = 16;
    CNerDialogTemplate big(bigHead);
    // Created directly and not with MakeDialog, so that the first dialog stays in m_dialog for
    // TearDown; this one is destroyed below.
    HWND b = CreateDialogIndirectParamW(nullptr, big.Get(), nullptr, &TestDialogProc, 0);
    RECT rb{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(b, &rb));
    EXPECT_GT(rb.right, r.right);
    EXPECT_GT(rb.bottom, r.bottom);
    DestroyWindow(b);

    RECT none{0, 0, 4, 8};
    // A window that is no dialog has no base units, so the call has to fail.
    EXPECT_FALSE(MapDialogRect(GetDesktopWindow(), &none));
}

// Walks the children from the first to the last and compares each with its template item, which
// also proves that the window order is the template order.
TEST_F(DialogFromTemplate, ItemsAreMadeInOrderAtTheirUnitsWithTheFont) {
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 20, 50, 14, IDOK, u"Button", u"OK");
    t.Add(WS_VISIBLE | SS_LEFT, 5, 5, 100, 8, 100, u"Static", u"&Name:");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 40, 80, 10, 101, u"button", u"Check");
    HWND d = MakeDialog(t);
    ASSERT_NE(nullptr, d);
    auto font = reinterpret_cast<HFONT>(SendMessageW(d, WM_GETFONT, 0, 0));
    struct Expect {
        int id;
        RECT units;
        const char16_t* cls;
        const char16_t* text;
    };
    // The rectangles hold edges, not sizes: x 10 with width 50 gives right 60, and y 20 with
    // height 14 gives bottom 34. The last item asked for "button", but the window reports the
    // registered spelling "Button".
    const Expect rows[] = {{IDOK, {10, 20, 60, 34}, u"Button", u"OK"},
                           {100, {5, 5, 105, 13}, u"Static", u"&Name:"},
                           {101, {10, 40, 90, 50}, u"Button", u"Check"}};
    HWND child = GetWindow(d, GW_CHILD);
    for (const Expect& e : rows) {
        ASSERT_NE(nullptr, child);
        EXPECT_EQ(e.id, GetDlgCtrlID(child));
        EXPECT_EQ(child, GetDlgItem(d, e.id));
        char16_t cls[32] = {}, text[32] = {};
        GetClassNameW(child, cls, 32);
        GetWindowTextW(child, text, 32);
        EXPECT_EQ(std::u16string(e.cls), cls);
        EXPECT_EQ(std::u16string(e.text), text);
        // Width and height go into the right and bottom places, so each is converted and rounded
        // by itself. Converting the edges and subtracting could differ by a pixel.
        RECT px{e.units.left, e.units.top, e.units.right - e.units.left, e.units.bottom - e.units.top};
        MapDialogRect(d, &px);
        RECT wr;
        GetWindowRect(child, &wr);
        // The rectangle is passed as two points, which turns screen coordinates into the dialog's
        // client coordinates.
        MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&wr), 2);
        EXPECT_EQ(px.left, wr.left) << e.id;
        EXPECT_EQ(px.top, wr.top) << e.id;
        EXPECT_EQ(px.right, wr.right - wr.left) << e.id;
        EXPECT_EQ(px.bottom, wr.bottom - wr.top) << e.id;
        EXPECT_EQ(font, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(nullptr, child);
    // The client area is the template's size in units.
    RECT client, units{0, 0, 200, 120};
    GetClientRect(d, &client);
    MapDialogRect(d, &units);
    EXPECT_EQ(units.right, client.right);
    EXPECT_EQ(units.bottom, client.bottom);
}

TEST_F(DialogFromTemplate, TheProcedureSeesSetFontThenInitDialogAndNoCreate) {
    std::vector<UINT> seen;
    WPARAM initFocus = 0;
    LPARAM initParam = 0;
    // The two creation messages get handlers as well, so that their absence from the list proves
    // they did not reach the procedure. The message is captured by value because the loop variable
    // changes.
    for (UINT m : {WM_NCCREATE, WM_CREATE, WM_SETFONT, WM_INITDIALOG})
        DialogHandlers()[m] = [&seen, &initFocus, &initParam, m](HWND, WPARAM wp, LPARAM lp) -> INT_PTR {
            seen.push_back(m);
            if (m == WM_INITDIALOG) {
                initFocus = wp;
                initParam = lp;
                // TRUE leaves the focus to the dialog manager, which gives it to the control
                // passed in wParam.
                return TRUE;
            }
            return FALSE;
        };
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | SS_LEFT, 5, 5, 100, 8, 100, u"Static", u"Label");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 20, 50, 14, IDOK, u"Button", u"OK");
    HWND d = MakeDialog(t, nullptr, 0x1234);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ((std::vector<UINT>{WM_SETFONT, WM_INITDIALOG}), seen);
    // The label comes first but has no WS_TABSTOP, so the button is the first control that can
    // take the focus.
    EXPECT_EQ(reinterpret_cast<WPARAM>(GetDlgItem(d, IDOK)), initFocus);
    EXPECT_EQ(0x1234, initParam);
    Pump();
    EXPECT_EQ(GetDlgItem(d, IDOK), GetFocus());
}

// OK is the first tab stop and would get the focus by default; the handler chooses the second
// control and returns FALSE to keep it there.
TEST_F(DialogFromTemplate, InitDialogReturningFalseKeepsTheFocusItChose) {
    DialogHandlers()[WM_INITDIALOG] = [](HWND h, WPARAM, LPARAM) -> INT_PTR {
        SetFocus(GetDlgItem(h, 102));
        return FALSE;
    };
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 20, 50, 14, IDOK, u"Button", u"OK");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 40, 50, 14, 102, u"Button", u"Second");
    HWND d = MakeDialog(t);
    Pump();
    EXPECT_EQ(GetDlgItem(d, 102), GetFocus());
}

TEST_F(DialogFromTemplate, CreationDataReachesTheItemsCreate) {
    // Static, so that the handler below can reach it without a capture; it is cleared first
    // because it outlives a single run of the test.
    static std::vector<uint8_t> received;
    received.clear();
    Handlers()[WM_CREATE] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        const auto* p = static_cast<const uint8_t*>(cs->lpCreateParams);
        if (p != nullptr) {
            WORD n;
            // The parameter points at a WORD count followed by that many bytes, here 5 and then 5,
            // 6, 7, 8, 9. It is copied out because the address need not be aligned for a WORD.
            std::memcpy(&n, p, 2);
            received.assign(p + 2, p + 2 + n);
        }
        // A result of 0 lets the creation go on; -1 would make the window, and with it the dialog,
        // fail.
        r = 0;
        return true;
    };
    RegisterClass(u"DataChild");
    CNerDialogTemplate t(DialogHead(true));
    // Add gives back the new item, so its data can be set before MakeDialog turns the template
    // into bytes.
    t.Add(WS_VISIBLE | 0, 1, 1, 10, 10, 7, u"DataChild").data = {5, 6, 7, 8, 9};
    ASSERT_NE(nullptr, MakeDialog(t));
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 7, 8, 9}), received);
}

TEST_F(DialogFromTemplate, AnItemThatCannotBeMadeFailsTheDialogUnlessNoFailCreate) {
    CNerDialogTemplate bad(DialogHead());
    bad.Add(WS_VISIBLE | 0, 1, 1, 10, 10, 7, u"NoSuchClass");
    EXPECT_EQ(nullptr, CreateDialogIndirectParamW(nullptr, bad.Get(), nullptr, &TestDialogProc, 0));
    // The modal call reports the failure as -1, which a caller can tell apart from a result given
    // to EndDialog.
    EXPECT_EQ(-1, DialogBoxIndirectParamW(nullptr, bad.Get(), nullptr, &TestDialogProc, 0));
    // The style is changed in the same template, and MakeDialog asks for its bytes again. The
    // dialog now appears without the item that could not be made.
    bad.Info().style |= DS_NOFAILCREATE;
    HWND d = MakeDialog(bad);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, GetWindow(d, GW_CHILD));
}

TEST_F(DialogFromTemplate, DialogItemCallsReachTheControls) {
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | SS_LEFT, 5, 5, 100, 8, 100, u"Static", u"x");
    t.Add(WS_VISIBLE | BS_AUTOCHECKBOX, 5, 20, 100, 8, 101, u"Button", u"c");
    t.Add(WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, 5, 30, 100, 8, 102, u"Button", u"r1");
    t.Add(WS_VISIBLE | BS_AUTORADIOBUTTON, 5, 40, 100, 8, 103, u"Button", u"r2");
    HWND d = MakeDialog(t);
    EXPECT_TRUE(SetDlgItemTextW(d, 100, u"New text"));
    char16_t buf[32];
    // The returned length leaves out the closing zero: "New text" has 8 characters.
    EXPECT_EQ(8u, GetDlgItemTextW(d, 100, buf, 32));
    EXPECT_EQ(std::u16string(u"New text"), buf);
    EXPECT_FALSE(SetDlgItemTextW(d, 999, u"none"));
    struct IntRow {
        const char16_t* text;
        BOOL isSigned;
        BOOL ok;
        UINT value;
    };
    // Blanks around a number are accepted, letters after it are not. A minus sign needs the signed
    // form. The ranges end at 4294967295 unsigned and 2147483647 signed, and one more than either
    // fails with 0 instead of wrapping.
    const IntRow ints[] = {{u"42", FALSE, TRUE, 42},         {u" -7 ", TRUE, TRUE, static_cast<UINT>(-7)},
                           {u"-7", FALSE, FALSE, 0},         {u"12a", FALSE, FALSE, 0},
                           {u"", FALSE, FALSE, 0},           {u"4294967295", FALSE, TRUE, 4294967295u},
                           {u"4294967296", FALSE, FALSE, 0}, {u"2147483648", TRUE, FALSE, 0}};
    for (const IntRow& row : ints) {
        SetDlgItemTextW(d, 100, row.text);
        // Neither TRUE nor FALSE, so a call that does not write the flag fails the comparison in
        // every row.
        BOOL ok = 2;
        EXPECT_EQ(row.value, GetDlgItemInt(d, 100, &ok, row.isSigned));
        EXPECT_EQ(row.ok, ok);
    }
    SetDlgItemInt(d, 100, static_cast<UINT>(-15), TRUE);
    GetDlgItemTextW(d, 100, buf, 32);
    EXPECT_EQ(std::u16string(u"-15"), buf);
    EXPECT_TRUE(CheckDlgButton(d, 101, BST_CHECKED));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, 101));
    // Checks 103 and clears the others from 102 to 103, which the two lines below confirm.
    CheckRadioButton(d, 102, 103, 103);
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(d, 102));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, 103));
}

} // namespace
} // namespace NER::gui::test

namespace NER::gui::test {
namespace {

// A dialog resource is read no further than its size: a template cut short is refused.
TEST_F(DialogFromTemplate, ResourceTemplatesAreBoundedByTheirSize) {
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 20, 50, 14, IDOK, u"Button", u"OK");
    // The registered entries hold bare pointers to these bytes, so the vectors and the table are
    // static and stay valid after the test returns.
    static std::vector<uint8_t> whole = NerWriteDialogTemplate(t.Info());
    // The six bytes taken off are the data count, the closing zero of "OK" and its last letter, so
    // the cut falls inside the item's text.
    static std::vector<uint8_t> cut(whole.begin(), whole.end() - 6);
    static const NerResourceEntry entries[] = {{nullptr, 5, nullptr, 1, whole.data(), whole.size()},
                                               {nullptr, 5, nullptr, 2, cut.data(), cut.size()}};
    // A static initialiser runs once in a process, so repeating the test does not register the
    // same module name twice.
    static bool registered = NerRegisterResources(u"dialog-resources-test", entries, 2);
    ASSERT_TRUE(registered);
    HMODULE module = GetModuleHandleW(u"dialog-resources-test");
    HWND d = CreateDialogParamW(module, MAKEINTRESOURCEW(1), nullptr, &TestDialogProc, 0);
    ASSERT_NE(nullptr, d);
    EXPECT_NE(nullptr, GetDlgItem(d, IDOK));
    // This dialog did not come from MakeDialog, so TearDown does not know it.
    DestroyWindow(d);
    EXPECT_EQ(nullptr, CreateDialogParamW(module, MAKEINTRESOURCEW(2), nullptr, &TestDialogProc, 0));
    EXPECT_EQ(-1, DialogBoxParamW(module, MAKEINTRESOURCEW(2), nullptr, &TestDialogProc, 0));
    // Number 3 is not in the table: a resource that does not exist fails in the same way as a
    // damaged one.
    EXPECT_EQ(-1, DialogBoxParamW(module, MAKEINTRESOURCEW(3), nullptr, &TestDialogProc, 0));
}

} // namespace
} // namespace NER::gui::test
