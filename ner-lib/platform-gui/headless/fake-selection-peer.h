// The headless stand-in for the other programs of a desktop: it holds "their" clipboard as MIME
// types with bytes, takes the clipboard from the program as another program would, and reads
// what the program offers, as a desktop peer does.
//
// Threads: the UI thread only, as every peer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform-gui/shell/selection-peer.h"

namespace NER::gui {

class CNerFakeSelectionPeer : public INerSelectionPeer {
public:
    void OfferClipboard(const std::vector<std::string>& types) override;
    void WithdrawClipboard() override;
    bool ForeignHoldsClipboard() override { return m_foreignHolds; }
    bool ListForeignClipboard(std::vector<std::string>& types) override;
    bool FetchForeignClipboard(const std::string& type, size_t limit, std::string& bytes) override;
    // As an X11 owner sends a large transfer: the announced size, then pieces of SetPieces' size.
    bool FetchForeignClipboardPieces(const std::string& type, size_t limit, INerPieceSink& sink) override;

    // Another program takes the clipboard with these types and bytes (in this order).
    // quietly: as one that held it before the program started, so no loss is told.
    void TakeClipboard(const std::vector<std::pair<std::string, std::string>>& offer, bool quietly = false);
    // What the program offers now (empty when it holds nothing), and one type of it read as
    // another program reads it.
    const std::vector<std::string>& OfferedTypes() const { return m_offered; }
    bool Read(const std::string& type, std::string& bytes);
    // How many fetches the program made of the other program's data.
    int Fetches() const { return m_fetches; }
    // Pieces of this size (0: the whole at once), after an announced size this much smaller than
    // the whole (the announcement is only a hint).
    void SetPieces(size_t size, size_t announcedShort = 0) {
        m_pieceSize = size;
        m_announcedShort = announcedShort;
    }

private:
    std::vector<std::string> m_offered;
    std::vector<std::pair<std::string, std::string>> m_foreign;
    bool m_foreignHolds = false;
    int m_fetches = 0;
    size_t m_pieceSize = 0;
    size_t m_announcedShort = 0;
};

} // namespace NER::gui
