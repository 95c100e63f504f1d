// Fixtures of the common control tests: a visible parent that keeps the WM_NOTIFY and owner
// draw messages it gets as lines (into the paint list too while one is recorded), answers
// notifications as a test says, and a report list view made in it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {

// In a namespace of their own: other control fixtures have helpers of the same names.
namespace listnotes {

// Turns the WM_NOTIFY messages of a parent window into short text lines, so that a test can
// compare a whole sequence with a list of strings. The handler that SetUp installs formats a
// message with DescribeNotify, keeps the line in Notes and in the recorder if one is set, then
// takes the control's result from Answers by notification code. These stores are static and
// outlive a single test, so SetUp and TearDown reset them. A test makes its control, acts on it
// and reads the lines with TakeNotes, which pumps messages first.
inline std::string CodeName(UINT code) {
    static const std::map<UINT, const char*> names = {
        {NM_CLICK, "NM_CLICK"},
        {NM_DBLCLK, "NM_DBLCLK"},
        {NM_RCLICK, "NM_RCLICK"},
        {NM_RETURN, "NM_RETURN"},
        {NM_SETFOCUS, "NM_SETFOCUS"},
        {NM_KILLFOCUS, "NM_KILLFOCUS"},
        {NM_CUSTOMDRAW, "NM_CUSTOMDRAW"},
        {LVN_ITEMCHANGING, "LVN_ITEMCHANGING"},
        {LVN_ITEMCHANGED, "LVN_ITEMCHANGED"},
        {LVN_INSERTITEM, "LVN_INSERTITEM"},
        {LVN_DELETEITEM, "LVN_DELETEITEM"},
        {LVN_DELETEALLITEMS, "LVN_DELETEALLITEMS"},
        {LVN_COLUMNCLICK, "LVN_COLUMNCLICK"},
        {LVN_BEGINDRAG, "LVN_BEGINDRAG"},
        {LVN_BEGINRDRAG, "LVN_BEGINRDRAG"},
        {LVN_ITEMACTIVATE, "LVN_ITEMACTIVATE"},
        {LVN_KEYDOWN, "LVN_KEYDOWN"},
        {LVN_BEGINLABELEDITW, "LVN_BEGINLABELEDITW"},
        {LVN_ENDLABELEDITW, "LVN_ENDLABELEDITW"},
        {LVN_GETDISPINFOW, "LVN_GETDISPINFOW"},
        {HDN_ITEMCHANGINGW, "HDN_ITEMCHANGINGW"},
        {HDN_ITEMCHANGEDW, "HDN_ITEMCHANGEDW"},
        {HDN_ITEMCLICKW, "HDN_ITEMCLICKW"},
        {HDN_ITEMDBLCLICKW, "HDN_ITEMDBLCLICKW"},
        {HDN_DIVIDERDBLCLICKW, "HDN_DIVIDERDBLCLICKW"},
        {HDN_BEGINTRACKW, "HDN_BEGINTRACKW"},
        {HDN_TRACKW, "HDN_TRACKW"},
        {HDN_ENDTRACKW, "HDN_ENDTRACKW"},
        {HDN_BEGINDRAG, "HDN_BEGINDRAG"},
        {HDN_ENDDRAG, "HDN_ENDDRAG"},
    };
    // Notification codes are small negative numbers held in a UINT, so an unlisted one is printed
    // signed: HDN_GETDISPINFOW comes out as "-329".
    auto it = names.find(code);
    return it != names.end() ? it->second : std::to_string(static_cast<int>(code));
}

// State bits other than selection and focus are dropped. The dash keeps both sides of a change
// readable: a row that gains both bits gives "->SF".
inline std::string StateBits(UINT state) {
    std::string s;
    if (state & LVIS_SELECTED)
        s += "S";
    if (state & LVIS_FOCUSED)
        s += "F";
    return s.empty() ? "-" : s;
}

inline std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c);
    return out;
}

// The high bits say item or subitem, the low word the phase: CDDS_ITEMPREPAINT gives
// "ITEMPREPAINT", and with CDDS_SUBITEM added "SUBITEMPREPAINT".
inline std::string StageName(DWORD stage) {
    std::string s;
    if (stage & CDDS_SUBITEM)
        s += "SUB";
    if (stage & CDDS_ITEM)
        s += "ITEM";
    switch (stage & 0xFFFF) {
    case CDDS_PREPAINT:
        return s + "PREPAINT";
    case CDDS_POSTPAINT:
        return s + "POSTPAINT";
    default:
        return s + std::to_string(stage & 0xFFFF);
    }
}

// A notification as one line: the code, then what the test looks at for it.
inline std::string DescribeNotify(const NMHDR* hdr) {
    std::string line = CodeName(hdr->code);
    // The code alone decides which structure follows the NMHDR, so a code may only join a group
    // whose cast fits it.
    switch (hdr->code) {
    case LVN_ITEMCHANGING:
    case LVN_ITEMCHANGED: {
        auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
        line +=
            " " + std::to_string(nm->iItem) + " " + StateBits(nm->uOldState) + ">" + StateBits(nm->uNewState);
        break;
    }
    case LVN_COLUMNCLICK:
    case LVN_BEGINDRAG:
    case LVN_DELETEITEM:
    case LVN_INSERTITEM: {
        auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
        line += " " + std::to_string(nm->iItem) + " " + std::to_string(nm->iSubItem);
        break;
    }
    case NM_CLICK:
    case NM_DBLCLK:
    case NM_RCLICK:
    case LVN_ITEMACTIVATE: {
        auto* nm = reinterpret_cast<const NMITEMACTIVATE*>(hdr);
        line += " " + std::to_string(nm->iItem) + " " + std::to_string(nm->iSubItem);
        break;
    }
    case LVN_KEYDOWN:
        line += " " + std::to_string(reinterpret_cast<const NMLVKEYDOWN*>(hdr)->wVKey);
        break;
    case LVN_BEGINLABELEDITW:
    case LVN_ENDLABELEDITW: {
        auto* di = reinterpret_cast<const NMLVDISPINFOW*>(hdr);
        // A null text must not reach the string constructor, and "(null)" stays distinct from an
        // empty text, which prints as ''. Win32 sends null at the end of a cancelled edit.
        line += " " + std::to_string(di->item.iItem) + " " +
                (di->item.pszText == nullptr ? std::string("(null)") : "'" + Utf8(di->item.pszText) + "'");
        break;
    }
    case NM_CUSTOMDRAW: {
        auto* cd = reinterpret_cast<const NMCUSTOMDRAW*>(hdr);
        line += " " + StageName(cd->dwDrawStage);
        if (cd->dwDrawStage & CDDS_ITEM)
            line += " " + std::to_string(cd->dwItemSpec);
        // Only a list view's custom draw structure has iSubItem, so the sender's class is checked
        // before the cast. Cell 1 of row 2 ends in "2.1".
        if ((cd->dwDrawStage & CDDS_SUBITEM) && hdr->hwndFrom != nullptr) {
            char16_t cls[32] = {};
            GetClassNameW(hdr->hwndFrom, cls, 32);
            if (std::u16string(cls) == WC_LISTVIEWW)
                line += "." + std::to_string(reinterpret_cast<const NMLVCUSTOMDRAW*>(hdr)->iSubItem);
        }
        break;
    }
    default:
        // As unsigned values the codes run from HDN_TRACKW (-328) up to HDN_BEGINDRAG (-310).
        // HDN_GETDISPINFOW (-329) falls just outside, which matters because it carries another
        // structure than NMHEADERW.
        if (hdr->code >= HDN_TRACKW && hdr->code <= HDN_BEGINDRAG) {
            auto* nm = reinterpret_cast<const NMHEADERW*>(hdr);
            line += " " + std::to_string(nm->iItem);
            // The item pointer may be null and its mask tells which fields hold a value, so width
            // and order are printed only when they were sent.
            if (nm->pitem != nullptr && (nm->pitem->mask & HDI_WIDTH))
                line += " w=" + std::to_string(nm->pitem->cxy);
            if (nm->pitem != nullptr && (nm->pitem->mask & HDI_ORDER))
                line += " order=" + std::to_string(nm->pitem->iOrder);
        }
        break;
    }
    return line;
}

} // namespace listnotes

using listnotes::DescribeNotify;
using listnotes::StateBits;
using listnotes::Utf8;

// The lambda in SetUp captures nothing and reaches the notes, answers and recorder through static
// accessors. An answer gets the notification itself, so it can fill in fields as well as return a
// result.
class CommonControlTest : public GuiTest {
protected:
    using Answer = std::function<LRESULT(NMHDR*)>;

    void SetUp() override {
        GuiTest::SetUp();
        Notes().clear();
        Answers().clear();
        Recorder() = nullptr;
        Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            // Described before the answer runs, so the line shows what the control sent and not
            // what the test wrote into it.
            std::string line = DescribeNotify(hdr);
            // These two codes come with painting and would make the notes depend on how often a
            // window is drawn. Custom draw counts only while a recorder is set. Both are still
            // answered below.
            if (hdr->code != LVN_GETDISPINFOW && (hdr->code != NM_CUSTOMDRAW || Recorder() != nullptr)) {
                if (Recorder() != nullptr)
                    Recorder()->Add("notify " + line);
                Notes().push_back(line);
            }
            // Without an answer the result is 0, which lets the control go on with its default
            // behaviour.
            auto it = Answers().find(hdr->code);
            r = it != Answers().end() ? it->second(hdr) : 0;
            return true;
        };
        m_parent = MakeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 700, 500});
        Pump();
    }
    void TearDown() override {
        // The recorder is usually a local of the test, so the pointer and the answers are dropped
        // before the base class tears down, when a late notification could still use them.
        Recorder() = nullptr;
        Answers().clear();
        GuiTest::TearDown();
    }

    static std::vector<std::string>& Notes() {
        static std::vector<std::string> notes;
        return notes;
    }
    static std::map<UINT, Answer>& Answers() {
        static std::map<UINT, Answer> answers;
        return answers;
    }
    // Returns a reference so that a test can set and clear the pointer. The fixture does not own
    // the recorder.
    static CNerPaintRecorder*& Recorder() {
        static CNerPaintRecorder* recorder = nullptr;
        return recorder;
    }

    std::vector<std::string> TakeNotes() {
        // Pumping first lets pending messages add their notes. Taking empties the store, so the
        // next call returns only what came later.
        Pump();
        auto notes = Notes();
        Notes().clear();
        return notes;
    }
    // The notes whose line starts with one of the prefixes.
    std::vector<std::string> TakeNotes(const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        for (auto& n : TakeNotes())
            for (auto& p : prefixes)
                if (n.rfind(p, 0) == 0) {
                    out.push_back(n);
                    // Stops at the first match, so a note that fits two prefixes is kept once.
                    // Notes that fit none are lost, as the call above has already emptied the
                    // store.
                    break;
                }
        return out;
    }

    // A report list of rows items ("Item 0".."Item n" and "i.c" cells) under columns of 100 pixels.
    // The control's pixels as the top window's surface holds them (frame included there).
    NerImage ShotOf(HWND control) {
        NerImage image;
        // Reads the surface listed last, which has to be the one of m_parent. If its pixels can't
        // be had, the image stays empty.
        NerSurfacePixels px;
        if (!NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().back(), px))
            return image;
        RECT r, frame;
        GetWindowRect(control, &r);
        GetWindowRect(m_parent, &frame);
        image.width = r.right - r.left;
        image.height = r.bottom - r.top;
        NerSurfacePixelsLock lock;
        // Screen position minus the window's corner gives the surface position: a control at (118,
        // 141) in a window at (100, 100) starts 41 rows down and 18 pixels in. The stride is in
        // bytes, so it is applied before the cast to pixels. Nothing is clipped, so the control
        // must lie inside the window.
        for (int y = 0; y < image.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                px.data + static_cast<size_t>(y + r.top - frame.top) * px.stride);
            row += r.left - frame.left;
            image.argb.insert(image.argb.end(), row, row + image.width);
        }
        return image;
    }

    // Columns come before rows, as AddRow fills the cells of existing columns. The notes of the
    // building are cleared at the end, so a test sees only its own.
    HWND MakeList(int rows, int columns = 3, DWORD style = 0, RECT r = {10, 10, 410, 210}) {
        HWND h = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | style, r.left,
                                 r.top, r.right - r.left, r.bottom - r.top, m_parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(7)), nullptr, nullptr);
        for (int c = 0; c < columns; ++c) {
            std::u16string title = u"Col" + std::u16string(1, static_cast<char16_t>(u'0' + c));
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.cx = 100;
            col.pszText = title.data();
            SendMessageW(h, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
        }
        for (int i = 0; i < rows; ++i)
            AddRow(h, i, columns);
        Pump();
        Notes().clear();
        return h;
    }
    static void AddRow(HWND h, int i, int columns, const std::u16string& first = {}) {
        std::u16string text = first.empty() ? u"Item " + Num(i) : first;
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = i;
        it.pszText = text.data();
        it.lParam = 1000 + i;
        // A sorted list may put the row elsewhere than at i, so the cells go to the returned
        // index. Their text and the lParam still use i: row 2 has cells "2.1" and "2.2" and lParam
        // 1002.
        int at = static_cast<int>(SendMessageW(h, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
        for (int c = 1; c < columns; ++c) {
            std::u16string cell = Num(i) + u"." + Num(c);
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = cell.data();
            SendMessageW(h, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
        }
    }
    static std::u16string Num(int n) {
        std::string s = std::to_string(n);
        return std::u16string(s.begin(), s.end());
    }

    // Client point of a list to the screen.
    static POINT ToScreen(HWND h, POINT p) {
        ClientToScreen(h, &p);
        return p;
    }
    void ClickAt(HWND h, POINT client, std::vector<UINT> keys = {}) {
        for (UINT k : keys)
            m_backend.Key(k, true);
        POINT p = ToScreen(h, client);
        m_backend.Click(p.x, p.y);
        // The click is handled while the keys are still down; releasing them before this pump
        // could turn a Ctrl click into a plain one.
        Pump();
        for (UINT k : keys)
            m_backend.Key(k, false);
        Pump();
    }
    // The centre of a row's label in column 0.
    static POINT RowPoint(HWND h, int item) {
        // LVM_GETITEMRECT reads the wanted part of the item from the left field and then
        // overwrites the rectangle.
        RECT r{LVIR_LABEL, 0, 0, 0};
        SendMessageW(h, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
        return POINT{r.left + 20, (r.top + r.bottom) / 2};
    }
    // Lists the rows that have a state, each followed by a space: "0S 2SF " means row 0 selected,
    // row 2 selected and focused. No such row gives an empty string.
    static std::string Selection(HWND h) {
        std::string s;
        int n = static_cast<int>(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            UINT st = static_cast<UINT>(
                SendMessageW(h, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED | LVIS_FOCUSED));
            if (st != 0)
                s += std::to_string(i) + StateBits(st) + " ";
        }
        return s;
    }
    static std::u16string ItemText(HWND h, int item, int sub = 0) {
        // Zeroed, so a call that writes nothing reads as empty text. There is room for 127
        // characters and the terminator.
        char16_t buf[128] = {};
        LVITEMW it{};
        it.iSubItem = sub;
        it.pszText = buf;
        it.cchTextMax = 128;
        SendMessageW(h, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
        return buf;
    }

    HWND m_parent = nullptr;
};

} // namespace NER::gui::test
