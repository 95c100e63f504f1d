// The CLIPBOARD selection for the layer's clipboard (the selection peer of shell/): the owner
// side answers TARGETS, TIMESTAMP and each offered type, large data in INCR steps; the
// requester side lists and fetches another program's types, INCR included, bounded in size and
// time. Requests to the owner are served from the backend's event handling, so in every message
// loop the UI thread runs (modal ones too) and while the program itself waits for a transfer.
//
// It is also the drag peer (x11-dnd): XDND version 5 with other programs' windows, as source
// (XdndSelection served from the drag's data) and as target (their drags over the program's
// top-levels, which are XdndAware, reach the registered drop targets).
//
// Threads: the backend's thread only, as the rest of the backend.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform-gui/shell/drag-peer.h"
#include "platform-gui/shell/selection-peer.h"
#include "platform-x11/x11/x11-internal.h"

namespace NER::gui {

class CNerX11Selection : public INerSelectionPeer, public INerDragPeer {
public:
    explicit CNerX11Selection(CNerX11Backend::Impl& m);
    ~CNerX11Selection() override;

    void OfferClipboard(const std::vector<std::string>& types) override;
    void WithdrawClipboard() override;
    bool ForeignHoldsClipboard() override;
    bool ListForeignClipboard(std::vector<std::string>& types) override;
    bool FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) override;
    bool FetchForeignClipboardPieces(const std::string& type, size_t limit, INerPieceSink& sink) override;

    DWORD DragOutside(POINT screen, DWORD allowed, const std::vector<std::string>& types,
                      const NerMimeFetcher& serve) override;
    void LeaveOutside() override;
    DWORD DropOutside() override;
    void EndDrag() override;
    // Marks a top-level as one that takes drops.
    void MarkDropAware(::Window w);

    // True when the event was the selection's (and is handled).
    bool Handle(XEvent& e);
    ::Window Window() const { return m_window; }

    // A whole transfer of another program's data must end within this time, and each of its steps
    // within the step time.
    std::chrono::milliseconds totalLimit{30000};
    std::chrono::milliseconds stepLimit{5000};

private:
    struct Outgoing {
        ::Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<const std::string> bytes;
        size_t at = 0;
        std::chrono::steady_clock::time_point last;
    };
    bool Mine(const XEvent& e) const;
    bool IsDnd(const XEvent& e) const;
    void OnDnd(const XClientMessageEvent& c);
    void SendDnd(::Window to, Atom type, long l0, long l1, long l2, long l3, long l4);
    ::Window AwareWindowAt(POINT screen, int& version);
    Atom ActionOf(DWORD effect) const;
    DWORD EffectOf(Atom action) const;
    bool FetchFrom(Atom selection, const std::string& type, size_t limit, std::string& bytes, Time time);
    bool FetchFrom(Atom selection, const std::string& type, size_t limit, INerPieceSink& sink, Time time);
    void OnRequest(const XSelectionRequestEvent& r);
    void OnRequestorProperty(const XPropertyEvent& p);
    // Waits for an event of the selection window that pred accepts, serving the selection's
    // other events meanwhile; false at the deadline.
    bool WaitFor(XEvent& out, const std::function<bool(const XEvent&)>& pred,
                 std::chrono::steady_clock::time_point deadline);
    bool Convert(Atom selection, Atom target, Time time, std::chrono::steady_clock::time_point deadline,
                 bool& none);
    // The property's bytes (32-bit items as 4 bytes each), deleted as read: handed to take, which
    // is not called for an empty or refused one; false and over when it holds more than limit.
    bool ReadProperty(size_t limit, Atom& type, bool& over,
                      const std::function<void(const char*, size_t)>& take);
    bool ReadProperty(size_t limit, std::string& bytes, Atom& type, bool& over);
    Atom AtomOf(const std::string& name);

    CNerX11Backend::Impl& m;
    ::Window m_window = 0;
    Atom m_clipboard, m_targets, m_timestamp, m_incr, m_atom, m_property, m_multiple;
    std::vector<std::string> m_offered;
    Time m_ownedSince = 0;
    bool m_owner = false;
    size_t m_chunk;
    std::vector<Outgoing> m_outgoing;
    std::map<std::string, Atom> m_atoms;
    // What each type of the current offer gave, kept until the offer changes: every program
    // that reads it gets the same bytes without the clipboard making them again.
    std::map<std::string, std::shared_ptr<const std::string>> m_served;

    // XDND (x11-dnd).
    Atom m_xdndSelection, m_xdndAware, m_xdndTypeList, m_xdndEnter, m_xdndPosition, m_xdndStatus, m_xdndLeave,
        m_xdndDrop, m_xdndFinished, m_actionCopy, m_actionMove, m_actionLink, m_actionAsk;
    struct DragOut {
        ::Window target = 0;
        int version = 0;
        bool status = false; // an XdndStatus came for the last position
        bool accepted = false;
        Atom action = 0;
        std::vector<std::string> types;
        NerMimeFetcher serve;
    } m_out;
    struct DragIn {
        ::Window source = 0;
        ::Window window = 0; // the program's top-level the drag is over
        int version = 0;
        POINT at{};
        DWORD allowed = 0;
        DWORD effect = 0;
        Time dropTime = CurrentTime;
        // The last position came while a pointer button was down over the window: a user's
        // drag. Another client can send the messages at any time; only such a drag drops.
        bool held = false;
    } m_in;
    // A pointer button is down and the pointer is over the window, near the point (root
    // coordinates) the source names.
    bool PointerHeldOver(::Window w, POINT at);
};

} // namespace NER::gui
