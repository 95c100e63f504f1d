// XDND version 5: the program's drags over other programs' windows (source) and theirs over the
// program's top-levels (target). The data travels through the XdndSelection selection with the
// selection code's transfers, so INCR and the limits hold here too.
#include <algorithm>
#include <cstdlib>

#include "platform-x11/x11/x11-selection.h"

namespace NER::gui {

namespace {

using Clock = std::chrono::steady_clock;
// The version MarkDropAware announces and the cap on what DragOutside speaks: a target that
// announces 6 is spoken to as 5, one that announces 4 as 4.
constexpr long kXdndVersion = 5;
// How far the point a source names may lie from the pointer: the pointer moves on between the
// source's look and the target's.
constexpr int kHeldSlack = 32;

} // namespace

// True when the server itself reports a pointer button down, the pointer inside w and the named
// point near it. A drag's position message is only a claim by its sender, so OnDnd checks it here
// before the program's targets hear of it.
bool CNerX11Selection::PointerHeldOver(::Window w, POINT at) {
    Display* d = m.display;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XWindowAttributes a{};
    bool ok = false;
    X11Trap(d, [&]() {
        // The pointer comes back in root coordinates and is then translated into w's own, where
        // the inside test is a plain 0 to width and height. A failed step, such as w being gone,
        // leaves ok false and the answer no.
        ok = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
             XGetWindowAttributes(d, w, &a) &&
             XTranslateCoordinates(d, DefaultRootWindow(d), w, rx, ry, &wx, &wy, &child);
    });
    const unsigned int buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    // The slack holds for each axis by itself: with the pointer at x 500, a named x of 530 passes
    // and 533 does not.
    return ok && (mask & buttons) != 0 && wx >= 0 && wy >= 0 && wx < a.width && wy < a.height &&
           std::abs(rx - at.x) <= kHeldSlack && std::abs(ry - at.y) <= kHeldSlack;
}

void CNerX11Selection::MarkDropAware(::Window w) {
    // Xlib takes format 32 items as longs, even where a long has 64 bits, so the version must be a
    // long and not an int.
    long version = kXdndVersion;
    XChangeProperty(m.display, w, m_xdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
}

bool CNerX11Selection::IsDnd(const XEvent& e) const {
    // The handlers read data.l, which holds the message's values only in format 32.
    if (e.type != ClientMessage || e.xclient.format != 32)
        return false;
    Atom t = e.xclient.message_type;
    return t == m_xdndEnter || t == m_xdndPosition || t == m_xdndStatus || t == m_xdndLeave ||
           t == m_xdndDrop || t == m_xdndFinished;
}

// XDND names one action where the effect is a set of bits, so the first match wins in the order
// copy, move, link: move and link together give move.
Atom CNerX11Selection::ActionOf(DWORD effect) const {
    if (effect & DROPEFFECT_COPY)
        return m_actionCopy;
    if (effect & DROPEFFECT_MOVE)
        return m_actionMove;
    if (effect & DROPEFFECT_LINK)
        return m_actionLink;
    return None;
}

DWORD CNerX11Selection::EffectOf(Atom action) const {
    if (action == m_actionMove)
        return DROPEFFECT_MOVE;
    if (action == m_actionLink)
        return DROPEFFECT_LINK;
    // Asking leaves the choice open, so all three effects come back; DragOutside then masks them
    // with what the drag allows.
    if (action == m_actionAsk)
        return DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    // Copy, and the private actions that only the other program knows, are taken as copies.
    return action == None ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

void CNerX11Selection::SendDnd(::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = m.display;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // The receiver belongs to another program and may be destroyed at any moment, so the error for
    // a bad window is held back here.
    X11Trap(m.display, [&]() { XSendEvent(m.display, to, False, NoEventMask, &e); });
    XFlush(m.display);
}

::Window CNerX11Selection::AwareWindowAt(POINT screen, int& version) {
    Display* d = m.display;
    version = 0;
    ::Window w = m.root;
    // Down from the root through the windows under the point (a window manager's frame
    // included) to the first one that says it takes drops.
    for (int depth = 0; depth < 16; ++depth) {
        ::Window child = 0;
        int x = 0, y = 0;
        // One request gives both the point within w and the child of w under it. No child means
        // the deepest window was reached without finding the property.
        if (!XTranslateCoordinates(d, m.root, w, screen.x, screen.y, &x, &y, &child) || child == None)
            return 0;
        w = child;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool read = false;
        X11Trap(d, [&]() {
            read = XGetWindowProperty(d, w, m_xdndAware, 0, 1, False, XA_ATOM, &type, &format, &items, &after,
                                      &data) == Success;
        });
        // The property is another program's data, so its type, format and count are checked before
        // it is read as one long.
        if (read && data != nullptr && type == XA_ATOM && format == 32 && items == 1) {
            version = static_cast<int>(*reinterpret_cast<long*>(data));
            XFree(data);
            // The walk ends at this window even when its version is below 3: such a target counts
            // as none, and its children are not tried.
            return version >= 3 ? w : 0;
        }
        if (data != nullptr)
            XFree(data);
    }
    return 0;
}

DWORD CNerX11Selection::DragOutside(POINT screen, DWORD allowed, const std::vector<std::string>& types,
                                    const NerMimeFetcher& serve) {
    Display* d = m.display;
    // An empty serve marks the first call of a drag, so the selection is claimed and the type list
    // written once, not at each pointer move.
    if (m_out.serve == nullptr) {
        // The drag's data is the XdndSelection's for as long as the drag lasts.
        m_out.types = types;
        m_out.serve = serve;
        XSetSelectionOwner(d, m_xdndSelection, m_window, CurrentTime);
        std::vector<long> atoms;
        for (const std::string& t : types)
            atoms.push_back(static_cast<long>(AtomOf(t)));
        // The enter message has room for three types; a target told that there are more reads the
        // whole list from this property.
        XChangeProperty(d, m_window, m_xdndTypeList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    int version = 0;
    ::Window w = AwareWindowAt(screen, version);
    if (m.FindWindow(w) != nullptr)
        w = 0; // the program's own top-level: its targets are reached directly
    // The old target hears its leave before the new one hears an enter, and its acceptance is
    // cleared so that it cannot count for the new window.
    if (w != m_out.target) {
        if (m_out.target != 0)
            SendDnd(m_out.target, m_xdndLeave, static_cast<long>(m_window), 0, 0, 0, 0);
        m_out.target = w;
        m_out.accepted = false;
        m_out.action = None;
        if (w != 0) {
            m_out.version = std::min<int>(version, kXdndVersion);
            // The version sits in the top byte and bit 0 says that the list property must be read:
            // version 5 with four types gives 0x05000001, with three 0x05000000.
            long flags = (static_cast<long>(m_out.version) << 24) | (types.size() > 3 ? 1 : 0);
            long t[3] = {None, None, None};
            for (size_t i = 0; i < types.size() && i < 3; ++i)
                t[i] = static_cast<long>(AtomOf(types[i]));
            SendDnd(w, m_xdndEnter, static_cast<long>(m_window), flags, t[0], t[1], t[2]);
        }
    }
    if (w == 0)
        return DROPEFFECT_NONE;
    m_out.status = false;
    // The point is packed as x in the high 16 bits and y in the low: 300,200 becomes 0x012C00C8.
    // The mask keeps a negative y from overwriting x.
    SendDnd(w, m_xdndPosition, static_cast<long>(m_window), 0,
            (static_cast<long>(screen.x) << 16) | (screen.y & 0xFFFF),
            static_cast<long>(m.userTime != 0 ? m.userTime : CurrentTime),
            static_cast<long>(ActionOf(allowed)));
    XEvent e{};
    // The answer is waited for briefly: the effect shown follows what the target said.
    if (WaitFor(
            e, [&](const XEvent& x) { return IsDnd(x) && x.xclient.message_type == m_xdndStatus; },
            Clock::now() + std::chrono::milliseconds(500)))
        OnDnd(e.xclient);
    // Waiting may leave other events in Xlib's queue, where the connection no longer shows as
    // readable; the wake makes the layer's loop come back for them.
    m.SignalWakeIfQueued();
    // Without an answer in time, the same target's last one still stands; a newly entered target
    // starts as not accepting.
    return m_out.accepted ? EffectOf(m_out.action) & allowed : DROPEFFECT_NONE;
}

void CNerX11Selection::LeaveOutside() {
    if (m_out.target != 0)
        SendDnd(m_out.target, m_xdndLeave, static_cast<long>(m_window), 0, 0, 0, 0);
    m_out.target = 0;
    m_out.accepted = false;
}

DWORD CNerX11Selection::DropOutside() {
    if (m_out.target == 0)
        return DROPEFFECT_NONE;
    if (!m_out.accepted) {
        // Only the target is forgotten: serve stays set, so EndDrag still gives up the selection.
        LeaveOutside();
        return DROPEFFECT_NONE;
    }
    ::Window target = m_out.target;
    SendDnd(target, m_xdndDrop, static_cast<long>(m_window), 0,
            static_cast<long>(m.userTime != 0 ? m.userTime : CurrentTime), 0, 0);
    // The target fetches the data (served meanwhile) and then says it finished.
    XEvent e{};
    // The sender is compared too, so a late finish from an earlier target does not end this wait.
    // When the limit passes, the effect stays none.
    bool finished = WaitFor(
        e,
        [&](const XEvent& x) {
            return IsDnd(x) && x.xclient.message_type == m_xdndFinished &&
                   static_cast<::Window>(x.xclient.data.l[0]) == target;
        },
        Clock::now() + totalLimit);
    DWORD effect = DROPEFFECT_NONE;
    if (finished) {
        // From version 5 the finish message carries success in bit 0 and the action done; before
        // that it says neither, so the action of the last status is taken.
        if (m_out.version >= 5)
            effect = (e.xclient.data.l[1] & 1) ? EffectOf(static_cast<Atom>(e.xclient.data.l[2]))
                                               : DROPEFFECT_NONE;
        else
            effect = EffectOf(m_out.action);
    }
    m_out = DragOut{};
    m.SignalWakeIfQueued();
    return effect;
}

void CNerX11Selection::EndDrag() {
    // The leave must go out before the reset below, which forgets the target's id.
    if (m_out.target != 0)
        LeaveOutside();
    if (m_out.serve != nullptr)
        XSetSelectionOwner(m.display, m_xdndSelection, None, CurrentTime);
    m_out = DragOut{};
    XFlush(m.display);
}

void CNerX11Selection::OnDnd(const XClientMessageEvent& c) {
    Display* d = m.display;
    Atom t = c.message_type;
    if (t == m_xdndStatus) {
        // A status from a window the drag has since left must not change the answer of the present
        // target.
        if (static_cast<::Window>(c.data.l[0]) == m_out.target) {
            m_out.status = true;
            m_out.accepted = (c.data.l[1] & 1) != 0;
            m_out.action = m_out.accepted ? static_cast<Atom>(c.data.l[4]) : None;
        }
        return;
    }
    if (t == m_xdndFinished)
        return; // waited for by DropOutside; late ones mean nothing
    // The messages of another program's drag over one of the program's top-levels.
    if (m.FindWindow(c.window) == nullptr)
        return;
    auto source = static_cast<::Window>(c.data.l[0]);
    if (t == m_xdndEnter) {
        // A new enter replaces whatever drag was recorded, so nothing of the former one, its held
        // mark included, carries over.
        m_in = DragIn{};
        m_in.source = source;
        m_in.window = c.window;
        m_in.version = static_cast<int>((static_cast<unsigned long>(c.data.l[1]) >> 24) & 0xFF);
        std::vector<Atom> atoms;
        // Bit 0 set means the types are in a property on the source's window, of which up to 256
        // are read; otherwise they are in the message, with None in unused slots.
        if (c.data.l[1] & 1) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            X11Trap(d, [&]() {
                XGetWindowProperty(d, source, m_xdndTypeList, 0, 256, False, XA_ATOM, &type, &format, &items,
                                   &after, &data);
            });
            if (data != nullptr && type == XA_ATOM && format == 32)
                for (unsigned long i = 0; i < items; ++i)
                    atoms.push_back(static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
            if (data != nullptr)
                XFree(data);
        } else {
            for (int i = 2; i < 5; ++i)
                if (c.data.l[i] != None)
                    atoms.push_back(static_cast<Atom>(c.data.l[i]));
        }
        std::vector<std::string> types;
        for (Atom a : atoms) {
            char* name = nullptr;
            X11Trap(d, [&]() { name = XGetAtomName(d, a); });
            // An atom the server does not know yields no name and is left out of the list.
            if (name != nullptr) {
                types.push_back(name);
                XFree(name);
            }
        }
        // The data is not fetched now: the function given here asks for one type when called. It
        // reads dropTime at that moment, so a fetch during the drop uses the drop's time although
        // the function was made at the enter.
        NerDragForeignEnter(types, [this](const std::string& type, std::string& bytes) {
            return FetchFrom(m_xdndSelection, type, kNerForeignDataLimit, bytes, m_in.dropTime);
        });
        return;
    }
    // A leave or drop resets m_in, so a late message of that ended drag no longer matches.
    if (source != m_in.source)
        return; // a message of a drag this program did not hear begin
    if (t == m_xdndPosition) {
        m_in.at =
            POINT{static_cast<LONG>((c.data.l[2] >> 16) & 0xFFFF), static_cast<LONG>(c.data.l[2] & 0xFFFF)};
        m_in.allowed = EffectOf(static_cast<Atom>(c.data.l[4]));
        // A source that names no action is still offered to the targets, as a copy.
        if (m_in.allowed == DROPEFFECT_NONE)
            m_in.allowed = DROPEFFECT_COPY;
        // Kept for the drop, which comes once the button is released: asked then, the server would
        // report no button down.
        m_in.held = PointerHeldOver(m_in.window, m_in.at);
        m_in.effect = m_in.held ? NerDragForeignOver(m_in.at, m_in.allowed) : DROPEFFECT_NONE;
        // Accepted or not, positions keep coming (bit 1): the answer may change within the window.
        SendDnd(source, m_xdndStatus, static_cast<long>(m_in.window), (m_in.effect != 0 ? 1 : 0) | 2, 0, 0,
                static_cast<long>(ActionOf(m_in.effect)));
    } else if (t == m_xdndLeave) {
        NerDragForeignLeave();
        m_in = DragIn{};
    } else if (t == m_xdndDrop) {
        // The drop's timestamp is there from version 1 on; for version 0 CurrentTime stands in.
        m_in.dropTime = m_in.version >= 1 ? static_cast<Time>(c.data.l[2]) : CurrentTime;
        // The reply is made from this copy, so it goes to the right source and window even if m_in
        // changes while the drop is carried out.
        DragIn in = m_in;
        if (!in.held) {
            // Nobody dragged: another client sent a drop of its choosing.
            NerDragForeignLeave();
            SendDnd(in.source, m_xdndFinished, static_cast<long>(in.window), 0, 0, 0, 0);
            m_in = DragIn{};
            return;
        }
        DWORD effect = NerDragForeignDrop(in.at, in.allowed);
        // The finish goes out only after the drop has returned, since it tells the source that its
        // data is no longer needed.
        SendDnd(in.source, m_xdndFinished, static_cast<long>(in.window), effect != 0 ? 1 : 0,
                static_cast<long>(ActionOf(effect)), 0, 0);
        m_in = DragIn{};
    }
}

} // namespace NER::gui
