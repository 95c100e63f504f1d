// The CLIPBOARD selection for the layer's clipboard (the selection peer of shell/): the owner
// side answers TARGETS, TIMESTAMP and each offered type, large data in INCR steps; the
// requester side lists and fetches another program's types, INCR included, bounded in size and
// time. Requests to the owner are served from the backend's event handling, so in every message
// loop the UI thread runs (modal ones too) and while the program itself waits for a transfer.
//
// Threads: the backend's thread only, as the rest of the backend.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform-gui/shell/selection-peer.h"
#include "platform-x11/x11/x11-internal.h"

namespace NER::gui {

class CNerX11Selection : public INerSelectionPeer {
public:
    explicit CNerX11Selection(CNerX11Backend::Impl& m);
    ~CNerX11Selection() override;

    void OfferClipboard(const std::vector<std::string>& types) override;
    void WithdrawClipboard() override;
    bool ForeignHoldsClipboard() override;
    bool ListForeignClipboard(std::vector<std::string>& types) override;
    bool FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) override;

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
    void OnRequest(const XSelectionRequestEvent& r);
    void OnRequestorProperty(const XPropertyEvent& p);
    // Waits for an event of the selection window that pred accepts, serving the selection's
    // other events meanwhile; false at the deadline.
    bool WaitFor(XEvent& out, const std::function<bool(const XEvent&)>& pred,
                 std::chrono::steady_clock::time_point deadline);
    bool Convert(Atom target, std::chrono::steady_clock::time_point deadline, bool& none);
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
};

} // namespace NER::gui
