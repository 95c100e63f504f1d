// The other programs' side of the clipboard, as the desktop backend speaks it: offers and
// requests in MIME types (the conversion to and from clipboard formats is mime-convert's).
// The X11 backend installs one over the CLIPBOARD selection; the tests install the headless
// fake (headless/fake-selection-peer.h); without one the clipboard stays in the process.
//
// Threads: the peer is called on the UI thread only, and calls NerClipboardServeMime and
// NerClipboardTakenByPeer there (from its event handling, in whatever message loop runs).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace NER::gui {

// At most this much of one type is taken from another program.
constexpr size_t kNerForeignDataLimit = size_t{256} << 20;

// Takes the bytes of a fetched type in pieces as they arrive, so that a large transfer goes
// into its final place without a whole copy in between.
class INerPieceSink {
public:
    virtual ~INerPieceSink() = default;
    // The size the other program announced, before the pieces: a hint for the room to make, the
    // pieces may come to more or less.
    virtual void Expect(size_t bytes) = 0;
    virtual void Take(const char* data, size_t size) = 0;
};

// Gathers a whole type into one string.
class CNerStringSink : public INerPieceSink {
public:
    explicit CNerStringSink(std::string& bytes) : m_bytes(bytes) { m_bytes.clear(); }
    void Expect(size_t bytes) override { m_bytes.reserve(bytes); }
    void Take(const char* data, size_t size) override { m_bytes.append(data, size); }

private:
    std::string& m_bytes;
};

class INerSelectionPeer {
public:
    virtual ~INerSelectionPeer() = default;
    // The program holds the clipboard now and offers these types (in order of preference).
    virtual void OfferClipboard(const std::vector<std::string>& types) = 0;
    // The program's clipboard was emptied: it offers nothing more.
    virtual void WithdrawClipboard() = 0;
    // True when another program holds the clipboard now (the program may not have heard of it:
    // the clipboard it had was from before the program started, or from an earlier connection).
    virtual bool ForeignHoldsClipboard() = 0;
    // The types another program offers on the clipboard now; false when none does.
    virtual bool ListForeignClipboard(std::vector<std::string>& types) = 0;
    // One type from the other program, at most limit bytes, within the peer's time limit.
    virtual bool FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) = 0;
    // The same, handed to the sink as it comes (after a false the sink holds a part or nothing).
    virtual bool FetchForeignClipboardPieces(const std::string& type, size_t limit, INerPieceSink& sink) {
        std::string bytes;
        if (!FetchForeignClipboard(type, limit, bytes))
            return false;
        sink.Expect(bytes.size());
        sink.Take(bytes.data(), bytes.size());
        return true;
    }
};

// Installs the peer (null: none). The backend does it on the UI thread before windows exist.
void NerSetSelectionPeer(INerSelectionPeer* peer);
INerSelectionPeer* NerGetSelectionPeer();

// For the peer: another program asks the clipboard for one of the offered types; false when
// the clipboard cannot give it.
bool NerClipboardServeMime(const std::string& type, std::string& bytes);
// For the peer: another program took the clipboard; what the program had put there goes.
void NerClipboardTakenByPeer();

} // namespace NER::gui
