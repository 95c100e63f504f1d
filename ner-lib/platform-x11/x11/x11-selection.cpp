// The CLIPBOARD selection: owner and requester, INCR both ways. Another program's answers are
// outside input: sizes are bounded, every wait has a deadline, property types are checked.
#include "platform-x11/x11/x11-selection.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

namespace NER::gui {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// The window is never shown; it owns the clipboard, receives converted data in its property and
// gets the events WaitFor looks for.
CNerX11Selection::CNerX11Selection(CNerX11Backend::Impl& impl) : m(impl) {
    Display* d = m.display;
    XSetWindowAttributes a{};
    // PropertyNotify comes only to those who select it, and both the time stamp in OfferClipboard
    // and the INCR steps in FetchFrom wait for it. Selection events need no mask.
    a.event_mask = PropertyChangeMask;
    a.override_redirect = True;
    m_window = XCreateWindow(d, m.root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                             CWEventMask | CWOverrideRedirect, &a);
    m_atom = XA_ATOM;
    X11InternAtoms(d, {
                          {"CLIPBOARD", &m_clipboard},         {"TARGETS", &m_targets},
                          {"TIMESTAMP", &m_timestamp},         {"INCR", &m_incr},
                          {"MULTIPLE", &m_multiple},           {"_KORVELAN_SELECTION", &m_property},
                          {"XdndSelection", &m_xdndSelection}, {"XdndAware", &m_xdndAware},
                          {"XdndTypeList", &m_xdndTypeList},   {"XdndEnter", &m_xdndEnter},
                          {"XdndPosition", &m_xdndPosition},   {"XdndStatus", &m_xdndStatus},
                          {"XdndLeave", &m_xdndLeave},         {"XdndDrop", &m_xdndDrop},
                          {"XdndFinished", &m_xdndFinished},   {"XdndActionCopy", &m_actionCopy},
                          {"XdndActionMove", &m_actionMove},   {"XdndActionLink", &m_actionLink},
                          {"XdndActionAsk", &m_actionAsk},
                      });
    // Both calls count in units of 4 bytes, and the extended one gives 0 when the server has no
    // big requests. With 65535 units the chunk is 65535 * 4 - 4096 = 258044 bytes; with larger
    // limits it stops at 1 MiB.
    long units = XExtendedMaxRequestSize(d);
    if (units == 0)
        units = XMaxRequestSize(d);
    // A step of an INCR transfer fits in one request with room for its header.
    m_chunk = std::min<size_t>(size_t{1} << 20, static_cast<size_t>(units) * 4 - 4096);
}

CNerX11Selection::~CNerX11Selection() {
    // Released with the time it was taken, so the server ignores the request if another program
    // has become the owner since.
    if (m_owner)
        XSetSelectionOwner(m.display, m_clipboard, None, m_ownedSince);
    XDestroyWindow(m.display, m_window);
}

// Asks the server once for each name and keeps the answer. An atom stays valid while the server
// runs, so entries need no renewal.
Atom CNerX11Selection::AtomOf(const std::string& name) {
    auto it = m_atoms.find(name);
    if (it != m_atoms.end())
        return it->second;
    Atom a = XInternAtom(m.display, name.c_str(), False);
    m_atoms[name] = a;
    return a;
}

// Also runs as the queue filter in WaitFor, inside XCheckIfEvent, where Xlib must not be called:
// keep it to plain comparisons.
bool CNerX11Selection::Mine(const XEvent& e) const {
    // For selection events the field read here is the owner (SelectionRequest, SelectionClear) or
    // the requestor (SelectionNotify), which is this window either way.
    if (e.xany.window == m_window || IsDnd(e))
        return true;
    if (e.type != PropertyNotify)
        return false;
    return std::any_of(m_outgoing.begin(), m_outgoing.end(),
                       [&](const Outgoing& o) { return o.requestor == e.xproperty.window; });
}

bool CNerX11Selection::Handle(XEvent& e) {
    if (!Mine(e))
        return false;
    switch (e.type) {
    case SelectionRequest:
        OnRequest(e.xselectionrequest);
        break;
    case SelectionClear:
        // With m_owner already false, as after WithdrawClipboard, the clear is not reported as
        // another program's doing.
        if (e.xselectionclear.selection == m_clipboard && m_owner) {
            m_owner = false;
            m_offered.clear();
            m_served.clear();
            NerClipboardTakenByPeer();
        }
        break;
    case PropertyNotify:
        // Changes on our own window matter only to a WaitFor that expects them; one that gets here
        // is dropped.
        if (e.xproperty.window != m_window)
            OnRequestorProperty(e.xproperty);
        break;
    case ClientMessage:
        if (IsDnd(e))
            OnDnd(e.xclient);
        break;
    default:
        break; // a late answer to a transfer that is over
    }
    return true;
}

// The reply starts as a refusal (property None) and turns into a success only where a branch has
// written the data and sets the property. Each early return in the lambda therefore still ends in
// an answer, and the requestor is not left waiting.
void CNerX11Selection::OnRequest(const XSelectionRequestEvent& r) {
    Display* d = m.display;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = None;
    reply.time = r.time;
    // Old clients name no property: the target stands for it.
    Atom property = r.property == None ? r.target : r.property;
    bool drag = r.selection == m_xdndSelection && m_out.serve != nullptr;
    // A request stamped before the ownership began was meant for the previous owner and is
    // refused: owned since 5000, a request of 4999 fails and one of 5000 is served.
    bool current =
        drag || (m_owner && r.selection == m_clipboard && (r.time == CurrentTime || r.time >= m_ownedSince));
    const std::vector<std::string>& offered = drag ? m_out.types : m_offered;
    // The requestor's window may vanish at any moment, and a request on a gone window is an X
    // error, so the work on it runs inside X11Trap.
    X11Trap(d, [&]() {
        if (!current)
            return;
        if (r.target == m_targets) {
            // Xlib takes items of format 32 as an array of long, even where long has 64 bits; an
            // array of uint32_t would be misread.
            std::vector<long> atoms{static_cast<long>(m_targets), static_cast<long>(m_timestamp)};
            for (const std::string& t : offered)
                atoms.push_back(static_cast<long>(AtomOf(t)));
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            static_cast<int>(atoms.size()));
            reply.property = property;
            return;
        }
        if (r.target == m_timestamp) {
            long t = static_cast<long>(m_ownedSince);
            XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            reply.property = property;
            return;
        }
        char* name = XGetAtomName(d, r.target);
        std::string type = name != nullptr ? name : "";
        if (name != nullptr)
            XFree(name);
        if (std::find(offered.begin(), offered.end(), type) == offered.end())
            return;
        // Shared, so an INCR transfer under way keeps its bytes when a new offer clears m_served.
        std::shared_ptr<const std::string> bytes;
        if (drag) {
            auto made = std::make_shared<std::string>();
            if (!m_out.serve(type, *made))
                return;
            bytes = std::move(made);
        } else {
            // The lookup creates an empty entry. A failed serve erases it, so the next request for
            // the type tries again.
            std::shared_ptr<const std::string>& kept = m_served[type];
            if (!kept) {
                auto made = std::make_shared<std::string>();
                if (!NerClipboardServeMime(type, *made)) {
                    m_served.erase(type);
                    return;
                }
                kept = std::move(made);
            }
            bytes = kept;
        }
        // Data of exactly m_chunk bytes still goes in one piece.
        if (bytes->size() > m_chunk) {
            // INCR: the size first, then a step each time the requestor deletes the property.
            XSelectInput(d, r.requestor, PropertyChangeMask);
            // The requestor's property events are selected before the announcement is written, so
            // the deletion that asks for the first step cannot be missed.
            long size = static_cast<long>(bytes->size());
            XChangeProperty(d, r.requestor, property, m_incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            m_outgoing.push_back(Outgoing{r.requestor, property, r.target, bytes, 0, Clock::now()});
        } else {
            XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes->data()),
                            static_cast<int>(bytes->size()));
        }
        reply.property = property;
    });
    // With an empty event mask the server sends the event to the client that created the
    // requestor's window, whatever that client has selected.
    XEvent ev{};
    ev.xselection = reply;
    X11Trap(d, [&]() { XSendEvent(d, r.requestor, False, 0, &ev); });
    XFlush(d);
}

// Sends the next step of one INCR transfer. With a chunk of 1048576, data of 2500000 bytes goes as
// 1048576, 1048576, 402848 and then 0 bytes, each after the requestor has deleted the one before.
void CNerX11Selection::OnRequestorProperty(const XPropertyEvent& p) {
    Display* d = m.display;
    auto now = Clock::now();
    // A requestor that stopped taking its steps is given up.
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const Outgoing& o) { return now - o.last > stepLimit; }),
                     m_outgoing.end());
    // Our own writes to the property come back as PropertyNewValue; only a deletion says that the
    // step was taken.
    if (p.state != PropertyDelete)
        return;
    for (auto it = m_outgoing.begin(); it != m_outgoing.end(); ++it) {
        // One window may run several transfers at once, told apart by their property.
        if (it->requestor != p.window || it->property != p.atom)
            continue;
        size_t n = std::min(m_chunk, it->bytes->size() - it->at);
        bool ok = X11Trap(d, [&]() {
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->bytes->data() + it->at),
                            static_cast<int>(n));
        });
        it->at += n;
        it->last = now;
        // The empty step (n 0) ends the transfer.
        if (n == 0 || !ok) {
            ::Window w = it->requestor;
            // The erase invalidates the iterator, so the window was copied first. Its events stay
            // selected while another transfer to it is still open.
            m_outgoing.erase(it);
            bool more = std::any_of(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const Outgoing& o) { return o.requestor == w; });
            if (!more)
                X11Trap(d, [&]() { XSelectInput(d, w, NoEventMask); });
        }
        XFlush(d);
        // One deletion asks for one step, and the iterator may be gone by now.
        return;
    }
}

void CNerX11Selection::OfferClipboard(const std::vector<std::string>& types) {
    Display* d = m.display;
    // Set before the wait below, which may serve requests: if the clipboard is already ours, they
    // get the new offer and none of the old bytes.
    m_offered = types;
    m_served.clear();
    // A server time for the ownership: an empty append to our own property tells it.
    Atom stamp = AtomOf("_KORVELAN_TIME");
    XChangeProperty(d, m_window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent e{};
    // Stays CurrentTime (0) if the stamp does not come in time; OnRequest then finds no request
    // too old.
    Time t = CurrentTime;
    if (WaitFor(
            e,
            [&](const XEvent& x) {
                return x.type == PropertyNotify && x.xproperty.window == m_window &&
                       x.xproperty.atom == stamp;
            },
            Clock::now() + stepLimit))
        t = e.xproperty.time;
    XSetSelectionOwner(d, m_clipboard, m_window, t);
    // The server silently ignores a claim with an outdated time, so the ownership is read back
    // instead of assumed.
    m_owner = XGetSelectionOwner(d, m_clipboard) == m_window;
    m_ownedSince = t;
    // The wait may have moved other windows' events from the connection into Xlib's queue, where
    // polling the socket no longer shows them.
    m.SignalWakeIfQueued();
}

void CNerX11Selection::WithdrawClipboard() {
    m_offered.clear();
    m_served.clear();
    if (!m_owner)
        return;
    XSetSelectionOwner(m.display, m_clipboard, None, m_ownedSince);
    m_owner = false;
    XFlush(m.display);
}

// Each round sends what is pending, empties the queue of the selection's events, then sleeps until
// the connection has more. Serving goes on meanwhile, so two programs that ask each other at once
// do not block each other.
bool CNerX11Selection::WaitFor(XEvent& out, const std::function<bool(const XEvent&)>& pred,
                               Clock::time_point deadline) {
    Display* d = m.display;
    for (;;) {
        XFlush(d);
        // Events of the selection are taken out of the queue (served, or the one waited for);
        // the others stay for the layer's loop.
        XEvent e;
        while (XCheckIfEvent(
            d, &e,
            [](Display*, XEvent* ev, XPointer self) -> Bool {
                return reinterpret_cast<CNerX11Selection*>(self)->Mine(*ev) ? True : False;
            },
            reinterpret_cast<XPointer>(this))) {
            // An event of this window that pred turns down goes to Handle like the rest and is not
            // seen again by a later wait.
            if (e.xany.window == m_window && pred(e)) {
                out = e;
                return true;
            }
            Handle(e);
        }
        auto now = Clock::now();
        if (now >= deadline)
            return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        // The cast cuts off fractions, so 0.4 ms left gives 0, which the lower bound of 1 keeps
        // from becoming a busy loop. The upper bound of 100 has the queue and the deadline looked
        // at again regularly.
        int ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        ::poll(&p, 1, std::max(1, std::min(ms, 100)));
        XEventsQueued(d, QueuedAfterReading);
    }
}

// False with none set means that the owner refused; false without it means that no answer came in
// time.
bool CNerX11Selection::Convert(Atom selection, Atom target, Time time, Clock::time_point deadline,
                               bool& none) {
    Display* d = m.display;
    none = false;
    // A leftover of an earlier transfer must go before the request, or it could be read as the
    // answer to this one.
    XDeleteProperty(d, m_window, m_property);
    XConvertSelection(d, selection, target, m_property, m_window, time);
    XEvent e{};
    bool got = WaitFor(
        e,
        [&](const XEvent& x) {
            // A late answer to an earlier request for another type does not match and is dropped.
            return x.type == SelectionNotify && x.xselection.selection == selection &&
                   x.xselection.target == target;
        },
        std::min(deadline, Clock::now() + stepLimit));
    if (got)
        none = e.xselection.property == None;
    return got && !none;
}

bool CNerX11Selection::ReadProperty(size_t limit, Atom& type, bool& over,
                                    const std::function<void(const char*, size_t)>& take) {
    over = false;
    type = None;
    // Through XCB: the reply is read once into its buffer and its bytes are taken from there
    // (Xlib would copy them into a block of its own first). Xlib hands its pending requests
    // over before this one goes.
    xcb_connection_t* c = XGetXCBConnection(m.display);
    // The length counts 4-byte units, and one more than the limit needs shows an excess: limit 10
    // asks for 3 units, so a property of 11 bytes arrives whole and fails the size check, and one
    // of 13 leaves bytes_after above 0.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(limit / 4 + 1, UINT32_MAX));
    // The server deletes the property only when this read reaches its end. In an INCR transfer
    // that deletion is what asks the owner for the next step.
    xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 1, static_cast<xcb_window_t>(m_window), static_cast<xcb_atom_t>(m_property),
                         XCB_GET_PROPERTY_TYPE_ANY, 0, want);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr)
        return false;
    // Set before take is called: FetchFrom's callback looks at it to tell an INCR announcement
    // from data.
    type = reply->type;
    size_t size = static_cast<size_t>(xcb_get_property_value_length(reply));
    size_t unit = reply->format == 32 ? 4 : reply->format == 16 ? 2 : 1;
    bool ok = reply->bytes_after == 0 && size <= limit;
    over = !ok;
    // A broken last item is cut off: 10 bytes of format 32 hand over 8. A property that does not
    // exist has size 0 and counts as a successful empty read.
    if (ok && size > 0 && (reply->format == 8 || reply->format == 16 || reply->format == 32))
        take(static_cast<const char*>(xcb_get_property_value(reply)), size - size % unit);
    std::free(reply);
    return ok;
}

bool CNerX11Selection::ReadProperty(size_t limit, std::string& bytes, Atom& type, bool& over) {
    bytes.clear();
    return ReadProperty(limit, type, over, [&](const char* p, size_t n) { bytes.append(p, n); });
}

bool CNerX11Selection::ForeignHoldsClipboard() {
    ::Window owner = XGetSelectionOwner(m.display, m_clipboard);
    return owner != None && owner != m_window;
}

// False means no foreign owner or no usable answer; true with an empty list means that the owner
// answered but named no type that could be taken.
bool CNerX11Selection::ListForeignClipboard(std::vector<std::string>& types) {
    types.clear();
    Display* d = m.display;
    ::Window owner = XGetSelectionOwner(d, m_clipboard);
    if (owner == None || owner == m_window)
        return false;
    bool none = false;
    bool ok = Convert(m_clipboard, m_targets, CurrentTime, Clock::now() + stepLimit, none);
    std::string bytes;
    Atom type = None;
    bool over = false;
    // The limit allows 16384 atoms of 4 bytes.
    ok = ok && ReadProperty(64 * 1024, bytes, type, over) && type == XA_ATOM;
    m.SignalWakeIfQueued();
    if (!ok)
        return false;
    std::vector<Atom> atoms;
    // XCB delivers the items as 4 bytes each, not as Xlib's longs, hence the step of 4 and the
    // copy into a uint32_t.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t a;
        std::memcpy(&a, bytes.data() + i, 4);
        // These targets belong to the protocol and are not data formats; None has no name to ask
        // for.
        if (a != m_targets && a != m_timestamp && a != m_multiple && a != None)
            atoms.push_back(a);
    }
    if (atoms.empty())
        return true;
    std::vector<char*> names(atoms.size(), nullptr);
    bool named =
        X11Trap(d, [&]() { XGetAtomNames(d, atoms.data(), static_cast<int>(atoms.size()), names.data()); });
    // Names are freed even when the call failed, as it may have filled some of them; those it did
    // not fill are still null.
    for (char* n : names) {
        if (n != nullptr) {
            if (named)
                types.push_back(n);
            XFree(n);
        }
    }
    return true;
}

bool CNerX11Selection::FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) {
    return FetchFrom(m_clipboard, type, limit, bytes, CurrentTime);
}

bool CNerX11Selection::FetchForeignClipboardPieces(const std::string& type, size_t limit,
                                                   INerPieceSink& sink) {
    return FetchFrom(m_clipboard, type, limit, sink, CurrentTime);
}

bool CNerX11Selection::FetchFrom(Atom selection, const std::string& type, size_t limit, std::string& bytes,
                                 Time time) {
    CNerStringSink sink(bytes);
    bool ok = FetchFrom(selection, type, limit, sink, time);
    // Data from a transfer that broke off is not handed on. The sink variant cannot take back its
    // pieces, so its callers must discard them on false.
    if (!ok)
        bytes.clear();
    return ok;
}

bool CNerX11Selection::FetchFrom(Atom selection, const std::string& type, size_t limit, INerPieceSink& sink,
                                 Time time) {
    Display* d = m.display;
    // One deadline covers the whole transfer; each wait ends at it or after stepLimit, whichever
    // is sooner. With 2 s left, a step gets 2 s and not 5.
    auto deadline = Clock::now() + totalLimit;
    Atom target = AtomOf(type);
    bool none = false;
    Atom got = None;
    bool over = false;
    // The first answer is the whole data, which goes straight to the sink, or the INCR
    // announcement of its size.
    std::string announcement;
    bool ok = Convert(selection, target, time, deadline, none) &&
              ReadProperty(limit, got, over, [&](const char* p, size_t n) {
                  if (got == m_incr) {
                      announcement.assign(p, n);
                      return;
                  }
                  sink.Expect(n);
                  sink.Take(p, n);
              });
    // Reading the announcement has deleted it, which tells the owner to begin.
    if (ok && got == m_incr) {
        // The owner sends steps, each after we delete the last; an empty one ends it. The size
        // it announced is a lower bound, room made for it within the limit.
        uint32_t announced = 0;
        // An announcement too short to hold a number counts as 0.
        if (announcement.size() >= 4)
            std::memcpy(&announced, announcement.data(), 4);
        sink.Expect(std::min<size_t>(announced, limit));
        size_t total = 0;
        for (;;) {
            XEvent e{};
            ok = WaitFor(
                e,
                [&](const XEvent& x) {
                    // Our own deletions raise PropertyNotify too, with the state PropertyDelete,
                    // and are passed over. The event of the announcement itself came before the
                    // SelectionNotify, so Convert's wait has already consumed it.
                    return x.type == PropertyNotify && x.xproperty.atom == m_property &&
                           x.xproperty.state == PropertyNewValue;
                },
                std::min(deadline, Clock::now() + stepLimit));
            Atom stepType = None;
            // Reset in each round: take is not called for an empty property, so 0 remains and ends
            // the loop.
            size_t step = 0;
            // Each step may use only what is left: with limit 1000 and 900 taken, a step of 101
            // bytes fails. So total never passes limit and the subtraction cannot wrap.
            ok = ok && ReadProperty(limit - total, stepType, over, [&](const char* p, size_t n) {
                     step = n;
                     sink.Take(p, n);
                 });
            total += step;
            if (!ok || step == 0)
                break;
        }
        // A step refused for its size was not deleted by the read, so it is removed here.
        if (!ok)
            XDeleteProperty(d, m_window, m_property);
    }
    m.SignalWakeIfQueued();
    return ok;
}

} // namespace NER::gui
