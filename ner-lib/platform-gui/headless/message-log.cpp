// Decoding messages into the log's text.
#include "platform-gui/headless/message-log.h"

#include <cstdio>

#include "platform-gui/api/win-user.h"

namespace NER::gui {

namespace {

// Turns the messages a message observer reports into readable lines for tests to compare. Work is
// split in two: Observe decodes the parameters into text while the message is being handled, when
// the structures they point to can still be read, and Line adds indentation, thread and window
// names only when the log is read. Window handles inside the text therefore stay as marked hex
// numbers until then. Entries, names and the ignore list are shared between the observed threads
// and the reader under m_lock; recording runs from Start to Stop.
struct NameEntry {
    UINT msg;
    const char* name;
};

constexpr NameEntry kNames[] = {
    {WM_NULL, "WM_NULL"},
    {WM_CREATE, "WM_CREATE"},
    {WM_DESTROY, "WM_DESTROY"},
    {WM_MOVE, "WM_MOVE"},
    {WM_SIZE, "WM_SIZE"},
    {WM_ACTIVATE, "WM_ACTIVATE"},
    {WM_SETFOCUS, "WM_SETFOCUS"},
    {WM_KILLFOCUS, "WM_KILLFOCUS"},
    {WM_ENABLE, "WM_ENABLE"},
    {WM_SETREDRAW, "WM_SETREDRAW"},
    {WM_SETTEXT, "WM_SETTEXT"},
    {WM_GETTEXT, "WM_GETTEXT"},
    {WM_GETTEXTLENGTH, "WM_GETTEXTLENGTH"},
    {WM_PAINT, "WM_PAINT"},
    {WM_CLOSE, "WM_CLOSE"},
    {WM_QUERYENDSESSION, "WM_QUERYENDSESSION"},
    {WM_QUIT, "WM_QUIT"},
    {WM_ERASEBKGND, "WM_ERASEBKGND"},
    {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
    {WM_SETTINGCHANGE, "WM_SETTINGCHANGE"},
    {WM_ACTIVATEAPP, "WM_ACTIVATEAPP"},
    {WM_CANCELMODE, "WM_CANCELMODE"},
    {WM_SETCURSOR, "WM_SETCURSOR"},
    {WM_MOUSEACTIVATE, "WM_MOUSEACTIVATE"},
    {WM_CHILDACTIVATE, "WM_CHILDACTIVATE"},
    {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
    {WM_SETFONT, "WM_SETFONT"},
    {WM_GETFONT, "WM_GETFONT"},
    {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"},
    {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
    {WM_COPYDATA, "WM_COPYDATA"},
    {WM_NOTIFY, "WM_NOTIFY"},
    {WM_CONTEXTMENU, "WM_CONTEXTMENU"},
    {WM_STYLECHANGING, "WM_STYLECHANGING"},
    {WM_STYLECHANGED, "WM_STYLECHANGED"},
    {WM_DISPLAYCHANGE, "WM_DISPLAYCHANGE"},
    {WM_GETICON, "WM_GETICON"},
    {WM_SETICON, "WM_SETICON"},
    {WM_NCCREATE, "WM_NCCREATE"},
    {WM_NCDESTROY, "WM_NCDESTROY"},
    {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
    {WM_NCHITTEST, "WM_NCHITTEST"},
    {WM_NCPAINT, "WM_NCPAINT"},
    {WM_NCACTIVATE, "WM_NCACTIVATE"},
    {WM_GETDLGCODE, "WM_GETDLGCODE"},
    {WM_GETOBJECT, "WM_GETOBJECT"},
    {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"},
    {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
    {WM_NCLBUTTONUP, "WM_NCLBUTTONUP"},
    {WM_NCLBUTTONDBLCLK, "WM_NCLBUTTONDBLCLK"},
    {WM_NCRBUTTONDOWN, "WM_NCRBUTTONDOWN"},
    {WM_NCRBUTTONUP, "WM_NCRBUTTONUP"},
    {WM_KEYDOWN, "WM_KEYDOWN"},
    {WM_KEYUP, "WM_KEYUP"},
    {WM_CHAR, "WM_CHAR"},
    {WM_DEADCHAR, "WM_DEADCHAR"},
    {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"},
    {WM_SYSKEYUP, "WM_SYSKEYUP"},
    {WM_SYSCHAR, "WM_SYSCHAR"},
    {WM_INITDIALOG, "WM_INITDIALOG"},
    {WM_COMMAND, "WM_COMMAND"},
    {WM_SYSCOMMAND, "WM_SYSCOMMAND"},
    {WM_TIMER, "WM_TIMER"},
    {WM_HSCROLL, "WM_HSCROLL"},
    {WM_VSCROLL, "WM_VSCROLL"},
    {WM_ENTERIDLE, "WM_ENTERIDLE"},
    {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
    {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
    {WM_LBUTTONUP, "WM_LBUTTONUP"},
    {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"},
    {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"},
    {WM_RBUTTONUP, "WM_RBUTTONUP"},
    {WM_RBUTTONDBLCLK, "WM_RBUTTONDBLCLK"},
    {WM_MBUTTONDOWN, "WM_MBUTTONDOWN"},
    {WM_MBUTTONUP, "WM_MBUTTONUP"},
    {WM_MOUSEWHEEL, "WM_MOUSEWHEEL"},
    {WM_MOUSEHWHEEL, "WM_MOUSEHWHEEL"},
    {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"},
    {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
    {WM_SIZING, "WM_SIZING"},
    {WM_MOVING, "WM_MOVING"},
    {WM_ENTERSIZEMOVE, "WM_ENTERSIZEMOVE"},
    {WM_EXITSIZEMOVE, "WM_EXITSIZEMOVE"},
    {WM_MOUSEHOVER, "WM_MOUSEHOVER"},
    {WM_MOUSELEAVE, "WM_MOUSELEAVE"},
    {WM_NCMOUSEHOVER, "WM_NCMOUSEHOVER"},
    {WM_NCMOUSELEAVE, "WM_NCMOUSELEAVE"},
    {WM_DPICHANGED, "WM_DPICHANGED"},
    {WM_PRINT, "WM_PRINT"},
    {WM_PRINTCLIENT, "WM_PRINTCLIENT"},
    {WM_THEMECHANGED, "WM_THEMECHANGED"},
};

struct FlagName {
    UINT flag;
    const char* name;
};
// The order here is the order in which Flags prints the names, so moving a row changes the text of
// the position messages.
constexpr FlagName kSwp[] = {
    {SWP_NOSIZE, "NOSIZE"},
    {SWP_NOMOVE, "NOMOVE"},
    {SWP_NOZORDER, "NOZORDER"},
    {SWP_NOREDRAW, "NOREDRAW"},
    {SWP_NOACTIVATE, "NOACTIVATE"},
    {SWP_FRAMECHANGED, "FRAMECHANGED"},
    {SWP_SHOWWINDOW, "SHOWWINDOW"},
    {SWP_HIDEWINDOW, "HIDEWINDOW"},
    {SWP_NOCOPYBITS, "NOCOPYBITS"},
    {SWP_NOOWNERZORDER, "NOOWNERZORDER"},
    {SWP_NOSENDCHANGING, "NOSENDCHANGING"},
};

// Hit codes without a case here, such as the sizing edges, come out as "HT?".
const char* HitName(LRESULT hit) {
    switch (hit) {
    case HTERROR:
        return "HTERROR";
    case HTTRANSPARENT:
        return "HTTRANSPARENT";
    case HTNOWHERE:
        return "HTNOWHERE";
    case HTCLIENT:
        return "HTCLIENT";
    case HTCAPTION:
        return "HTCAPTION";
    case HTSYSMENU:
        return "HTSYSMENU";
    case HTCLOSE:
        return "HTCLOSE";
    case HTBORDER:
        return "HTBORDER";
    default:
        return "HT?";
    }
}

// Taking long long throughout lets one signature serve LONG, UINT and pointer-sized values.
// Arguments the format does not use are ignored by snprintf, and text past 127 characters is cut
// off.
std::string Fmt(const char* f, long long a = 0, long long b = 0, long long c = 0, long long d = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

std::string RectText(const RECT& r) {
    return Fmt("{%lld,%lld,%lld,%lld}", r.left, r.top, r.right, r.bottom);
}

// Joins the names of the set bits with "|": SWP_NOSIZE with SWP_NOZORDER gives "NOSIZE|NOZORDER".
// Bits missing from the table are not shown, and "0" stands for no named bit, so the field is
// never blank.
std::string Flags(UINT flags, const FlagName* table, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (flags & table[i].flag) {
            if (!s.empty())
                s += "|";
            s += table[i].name;
        }
    }
    return s.empty() ? "0" : s;
}

// One letter per held button or key, in the fixed order L R M S C: wParam 5 (MK_LBUTTON and
// MK_SHIFT) gives "LS", and nothing held gives "-".
std::string MouseKeys(WPARAM wp) {
    std::string s;
    if (wp & MK_LBUTTON)
        s += 'L';
    if (wp & MK_RBUTTON)
        s += 'R';
    if (wp & MK_MBUTTON)
        s += 'M';
    if (wp & MK_SHIFT)
        s += 'S';
    if (wp & MK_CONTROL)
        s += 'C';
    return s.empty() ? "-" : s;
}

// The two halves are read as signed 16-bit values, so positions left of or above the origin stay
// negative: 0xFFF6000A prints as "10,-10".
std::string Point(LPARAM lp) {
    return Fmt("%lld,%lld", GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
}

} // namespace

std::string CNerMessageLog::MessageName(UINT msg) {
    for (const NameEntry& e : kNames)
        if (e.msg == msg)
            return e.name;
    // This range belongs to registered messages, whose numbers are handed out at run time; the
    // quoted registered name is what stays the same between runs. Each UTF-16 unit is narrowed to
    // one char, so only ASCII names come through intact. Without a name the number falls through
    // to the hex form at the end.
    if (msg >= 0xC000 && msg <= 0xFFFF) {
        char16_t buf[256];
        UINT n = GlobalGetAtomNameW(static_cast<ATOM>(msg), buf, 256);
        if (n > 0)
            return std::string("\"") + std::string(buf, buf + n) + "\"";
    }
    // Private messages are shown as an offset from their base: 0x0405 becomes "WM_USER+5" and
    // 0x8002 becomes "WM_APP+2".
    if (msg >= WM_USER && msg < WM_APP)
        return Fmt("WM_USER+%lld", msg - WM_USER);
    if (msg >= WM_APP && msg < 0xC000)
        return Fmt("WM_APP+%lld", msg - WM_APP);
    return Fmt("0x%04llx", msg);
}

// The observer is given a bare pointer to this log, so the log has to outlive the registration.
// Entries of an earlier run are kept; Clear is what drops them.
void CNerMessageLog::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    m_started = true;
    NerGuiSetMessageObserver(&CNerMessageLog::Observe, this);
}

void CNerMessageLog::Stop() {
    std::lock_guard<std::mutex> g(m_lock);
    // A log that is not started leaves the registration alone, so it does not remove an observer
    // set by someone else.
    if (!m_started)
        return;
    m_started = false;
    NerGuiSetMessageObserver(nullptr, nullptr);
}

void CNerMessageLog::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.clear();
}

// Names are looked up when lines are read, so this also renames the window in entries already
// recorded; a second call for the same handle replaces the first name.
void CNerMessageLog::Name(HWND hwnd, const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_names[hwnd] = name;
}

// The first name given here switches on the thread prefix for the whole log; threads left unnamed
// then show as "?".
void CNerMessageLog::NameThread(DWORD threadId, const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_threads[threadId] = name;
}

// Affects only messages that arrive later; those already recorded stay and still count.
void CNerMessageLog::Ignore(UINT msg) {
    std::lock_guard<std::mutex> g(m_lock);
    m_ignored.insert(msg);
}

// Takes no lock itself: the readers reach it through Line with m_lock held, and the mutex is not
// recursive. A null handle reads "0", an unnamed window "#" and its slot number.
std::string CNerMessageLog::NameOf(HWND h) const {
    if (h == nullptr)
        return "0";
    auto it = m_names.find(h);
    if (it != m_names.end())
        return it->second;
    return Fmt("#%lld", NerGuiHandleSlot(h));
}

void CNerMessageLog::Observe(void* context, const NerMessageEvent& e) {
    auto* self = static_cast<CNerMessageLog*>(context);
    std::lock_guard<std::mutex> g(self->m_lock);
    // Checked under the lock, so a message from another thread that waited here while Stop ran is
    // dropped.
    if (!self->m_started || self->m_ignored.count(e.message))
        return;
    self->m_entries.push_back(Entry{e.hwnd, e.message, e.depth, e.threadId, self->Describe(e)});
}

std::string CNerMessageLog::Describe(const NerMessageEvent& e) const {
    std::string s = MessageName(e.message);
    WPARAM wp = e.wParam;
    LPARAM lp = e.lParam;
    // Windows in the parameters are named when the line is read: a window made by this very
    // message gets its name only afterwards.
    auto hwndParam = [](uintptr_t v) { return "\x01" + Fmt("%llx", static_cast<long long>(v)) + "\x02"; };
    switch (e.message) {
    case WM_NCCREATE:
    case WM_CREATE: {
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
        if (cs != nullptr)
            s += Fmt(" %lld,%lld %lldx%lld", cs->x, cs->y, cs->cx, cs->cy);
        break;
    }
    // wParam picks the structure behind lParam: a plain RECT when 0, otherwise NCCALCSIZE_PARAMS,
    // of which the first rectangle is shown.
    case WM_NCCALCSIZE:
        if (wp == 0 && lp != 0)
            s += " 0 " + RectText(*reinterpret_cast<const RECT*>(lp));
        else if (lp != 0)
            s += " 1 " + RectText(reinterpret_cast<const NCCALCSIZE_PARAMS*>(lp)->rgrc[0]);
        break;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED: {
        auto* p = reinterpret_cast<const WINDOWPOS*>(lp);
        if (p == nullptr)
            break;
        s += Fmt(" %lld,%lld %lldx%lld ", p->x, p->y, p->cx, p->cy) +
             Flags(p->flags, kSwp, sizeof(kSwp) / sizeof(kSwp[0]));
        // The insert-after window means something only when the z-order changes. HWND_TOP is null,
        // so a move to the top prints no "after=".
        if (!(p->flags & SWP_NOZORDER) && p->hwndInsertAfter != nullptr)
            s += " after=" + hwndParam(reinterpret_cast<uintptr_t>(p->hwndInsertAfter));
        break;
    }
    // States other than maximised and minimised read as RESTORED. A maximised window with lParam
    // 0x03D80500 gives "MAXIMIZED 1280x984".
    case WM_SIZE:
        s += std::string(wp == SIZE_MAXIMIZED   ? " MAXIMIZED"
                         : wp == SIZE_MINIMIZED ? " MINIMIZED"
                                                : " RESTORED") +
             Fmt(" %lldx%lld", LOWORD(lp), HIWORD(lp));
        break;
    case WM_MOVE:
    case WM_NCHITTEST:
        s += " " + Point(lp);
        break;
    case WM_SHOWWINDOW:
    case WM_ENABLE:
    case WM_NCACTIVATE:
    case WM_ACTIVATEAPP:
        s += Fmt(" %lld", wp != 0 ? 1 : 0);
        break;
    case WM_ACTIVATE:
        s += std::string(LOWORD(wp) == WA_INACTIVE      ? " INACTIVE"
                         : LOWORD(wp) == WA_CLICKACTIVE ? " CLICKACTIVE"
                                                        : " ACTIVE") +
             " " + hwndParam(static_cast<uintptr_t>(lp));
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s += " " + hwndParam(wp);
        break;
    case WM_CAPTURECHANGED:
        s += " " + hwndParam(static_cast<uintptr_t>(lp));
        break;
    // The cast to SHORT restores the sign of the hit code: HTERROR is -2 and arrives as 0xFFFE,
    // which without the cast would match no case. The high word is the mouse message that caused
    // this one.
    case WM_SETCURSOR:
    case WM_MOUSEACTIVATE:
        s += " " + hwndParam(wp) + " " + HitName(static_cast<SHORT>(LOWORD(lp))) + " " +
             MessageName(HIWORD(lp));
        break;
    // The low word is the child's event and decides the rest: creation and destruction carry the
    // child's id and handle, the others a mouse position.
    case WM_PARENTNOTIFY:
        s += " " + MessageName(LOWORD(wp));
        if (LOWORD(wp) == WM_CREATE || LOWORD(wp) == WM_DESTROY)
            s += Fmt(" id=%lld ", HIWORD(wp)) + hwndParam(static_cast<uintptr_t>(lp));
        else
            s += " " + Point(lp);
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        s += " " + MouseKeys(wp) + " " + Point(lp);
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
        s += std::string(" ") + HitName(static_cast<LRESULT>(wp)) + " " + Point(lp);
        break;
    // The high word of wParam is the signed turn and the low word the held keys: 0xFF880008 gives
    // "-120 C".
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        s += Fmt(" %lld ", GET_WHEEL_DELTA_WPARAM(wp)) + MouseKeys(GET_KEYSTATE_WPARAM(wp)) + " " + Point(lp);
        break;
    // Keeping the low 32 bits holds the key data to eight digits; bit 31, set on a key's release,
    // could otherwise be sign-extended to sixteen.
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        s += Fmt(" 0x%02llx 0x%08llx", wp, static_cast<DWORD>(lp));
        break;
    case WM_CHAR:
    case WM_SYSCHAR:
        if (wp >= 0x20 && wp < 0x7F)
            s += Fmt(" '%c' 0x%08llx", static_cast<char>(wp), static_cast<DWORD>(lp));
        else
            s += Fmt(" 0x%02llx 0x%08llx", wp, static_cast<DWORD>(lp));
        break;
    case WM_TIMER:
        s += Fmt(" %lld", wp);
        break;
    case WM_NCPAINT:
        s += Fmt(" %lld", wp);
        break;
    // Only the presence of a device context is shown, as its handle value may differ from run to
    // run.
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT:
        s += wp != 0 ? " hdc" : " 0";
        break;
    case WM_MOVING:
    case WM_SIZING:
        if (e.message == WM_SIZING)
            s += Fmt(" %lld", wp);
        s += " " + (lp != 0 ? RectText(*reinterpret_cast<const RECT*>(lp)) : std::string("0"));
        break;
    case WM_DPICHANGED:
        s += Fmt(" %lld ", LOWORD(wp)) + (lp != 0 ? RectText(*reinterpret_cast<const RECT*>(lp)) : "0");
        break;
    // wParam says which style word changes; the old value is printed before the new one.
    case WM_STYLECHANGING:
    case WM_STYLECHANGED: {
        auto* ss = reinterpret_cast<const STYLESTRUCT*>(lp);
        s += std::string(static_cast<int>(wp) == GWL_STYLE ? " STYLE" : " EXSTYLE");
        if (ss != nullptr)
            s += Fmt(" 0x%08llx 0x%08llx", ss->styleOld, ss->styleNew);
        break;
    }
    // The low four bits are used by the system itself, so they are masked off: 0xF012, a move
    // begun on the caption, prints as 0xf010.
    case WM_SYSCOMMAND:
        s += Fmt(" 0x%04llx", wp & 0xFFF0);
        break;
    // Listed so that they print by name alone; the default case would add raw parameters, such as
    // the buffer address of WM_GETTEXT.
    case WM_PAINT:
    case WM_DESTROY:
    case WM_NCDESTROY:
    case WM_GETMINMAXINFO:
    case WM_CLOSE:
    case WM_CANCELMODE:
    case WM_MOUSELEAVE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
        break;
    default:
        s += Fmt(" 0x%llx 0x%llx", static_cast<long long>(wp), static_cast<long long>(lp));
        break;
    }
    return s;
}

// The caller holds m_lock. Depth 3 indents by six spaces when nesting is on, which makes messages
// sent from within another's handling stand below it.
std::string CNerMessageLog::Line(const Entry& e) const {
    std::string s;
    if (m_nesting)
        s.append(static_cast<size_t>(e.depth) * 2, ' ');
    if (!m_threads.empty()) {
        auto it = m_threads.find(e.threadId);
        s += (it != m_threads.end() ? it->second : std::string("?")) + ": ";
    }
    s += NameOf(e.hwnd) + " ";
    // Swaps each handle that Describe wrote as \x01, hex digits, \x02 for the window's present
    // name. Setting i to the closing marker lets the loop's own increment step past it, so neither
    // marker reaches the line.
    for (size_t i = 0; i < e.text.size(); ++i) {
        if (e.text[i] != '\x01') {
            s += e.text[i];
            continue;
        }
        size_t end = e.text.find('\x02', i);
        uintptr_t v = std::stoull(e.text.substr(i + 1, end - i - 1), nullptr, 16);
        s += NameOf(reinterpret_cast<HWND>(v));
        i = end;
    }
    return s;
}

// Builds the text afresh on each call, so the same entry can read differently once a window or
// thread has been named.
std::vector<std::string> CNerMessageLog::Lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        out.push_back(Line(e));
    return out;
}

// Selects by the window that received the message; a window that appears only in the parameters
// does not match.
std::vector<std::string> CNerMessageLog::LinesOf(HWND hwnd) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const Entry& e : m_entries)
        if (e.hwnd == hwnd)
            out.push_back(Line(e));
    return out;
}

// Compares the stored message number, not the text, so names play no part. Ignored messages were
// never stored and count as 0.
size_t CNerMessageLog::Count(HWND hwnd, UINT msg) const {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Entry& e : m_entries)
        if (e.hwnd == hwnd && e.msg == msg)
            ++n;
    return n;
}

} // namespace NER::gui
